// Builds multicast DNS answers byte by byte for the tests, the way a
// responder lays them out (and the ways a hostile one may not).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sources/mdnsquery/DnsMessage.h"

namespace mdnsquery::test {

class Answer {
public:
    explicit Answer(uint16_t id = 0, uint8_t flags = 0x84) {
        bytes_ = {static_cast<uint8_t>(id >> 8),
                  static_cast<uint8_t>(id),
                  flags,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0};
    }
    // The answer a responder sends straight back to a one-shot query: its
    // id and its question section repeated, the records to follow.
    static Answer To(const std::vector<uint8_t>& query) {
        Answer a;
        a.bytes_ = query;  // a query is a header and its questions alone
        a.bytes_[2] = 0x84;
        a.bytes_[3] = 0;
        return a;
    }
    // Where the next byte goes (for compression pointers to it).
    size_t Here() const { return bytes_.size(); }
    Answer& Raw(const std::vector<uint8_t>& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    // A dotted name, uncompressed, ended.
    Answer& Name(const std::string& dotted) {
        const std::string wire = WireName(dotted);
        bytes_.insert(bytes_.end(), wire.begin(), wire.end());
        bytes_.push_back(0);
        return *this;
    }
    Answer& Pointer(size_t to) {
        return Raw({static_cast<uint8_t>(0xC0 | (to >> 8)), static_cast<uint8_t>(to)});
    }
    Answer& U16(uint16_t v) { return Raw({static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
    Answer& U32(uint32_t v) {
        return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v));
    }
    // The fixed part of a record after its name; the data follows.
    Answer& Fixed(uint16_t type, uint32_t ttl, uint16_t rdlength, uint16_t cls = 0x8001) {
        return U16(type).U16(cls).U32(ttl).U16(rdlength);
    }
    // Whole records, names uncompressed; each counts as an answer.
    Answer& Ptr(const std::string& type, const std::string& instance, uint32_t ttl = 4500) {
        Name(type);
        const std::string wire = WireName(instance);
        Fixed(kTypePtr, ttl, static_cast<uint16_t>(wire.size() + 1), 1);
        Name(instance);
        return Count();
    }
    Answer& Srv(const std::string& instance, const std::string& host, uint16_t port,
                uint32_t ttl = 120) {
        Name(instance);
        const std::string wire = WireName(host);
        Fixed(kTypeSrv, ttl, static_cast<uint16_t>(6 + wire.size() + 1));
        U16(0).U16(0).U16(port).Name(host);
        return Count();
    }
    Answer& Txt(const std::string& instance, const std::vector<std::string>& strings,
                uint32_t ttl = 4500) {
        Name(instance);
        size_t n = 0;
        for (const std::string& s : strings) n += 1 + s.size();
        Fixed(kTypeTxt, ttl, static_cast<uint16_t>(n));
        for (const std::string& s : strings) {
            bytes_.push_back(static_cast<uint8_t>(s.size()));
            bytes_.insert(bytes_.end(), s.begin(), s.end());
        }
        return Count();
    }
    // A box's records of one instance: PTR, SRV, TXT and A.
    Answer& Box(const std::string& name, const std::string& type, uint16_t port,
                const std::vector<std::string>& txt, const std::string& host = "box.local",
                uint32_t address = 0xC6336428) {
        const std::string instance = name + "." + type + ".local";
        return Ptr(type + ".local", instance)
            .Srv(instance, host, port)
            .Txt(instance, txt)
            .A(host, address);
    }
    Answer& A(const std::string& host, uint32_t address, uint32_t ttl = 120) {
        Name(host).Fixed(kTypeA, ttl, 4).U32(address);
        return Count();
    }
    // Counts one more answer record (for records written with Raw).
    Answer& Count() {
        const uint16_t n = static_cast<uint16_t>(((bytes_[6] << 8) | bytes_[7]) + 1);
        bytes_[6] = static_cast<uint8_t>(n >> 8);
        bytes_[7] = static_cast<uint8_t>(n);
        return *this;
    }
    Answer& Counts(uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar) {
        const uint16_t v[4] = {qd, an, ns, ar};
        for (int i = 0; i < 4; ++i) {
            bytes_[4 + 2 * i] = static_cast<uint8_t>(v[i] >> 8);
            bytes_[5 + 2 * i] = static_cast<uint8_t>(v[i]);
        }
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A box's full answer (PTR, SRV, TXT and A of one instance) as an
// announcement: id 0, no question.
inline std::vector<uint8_t> BoxAnswer(const std::string& name, const std::string& type,
                                      uint16_t port, const std::vector<std::string>& txt,
                                      const std::string& host = "box.local",
                                      uint32_t address = 0xC6336428) {
    return Answer().Box(name, type, port, txt, host, address).Bytes();
}

}  // namespace mdnsquery::test
