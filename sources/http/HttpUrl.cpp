/*
 * Checks and resolves URLs written by LAN hosts, using string work only. ParseHttpUrl takes a
 * document's http address apart and accepts it only when its host is a dotted IPv4 address equal
 * to the given source address; DottedIpv4 is the host test. ResolvePage splits the base and the
 * reference with SplitAbsolute, merges them, and removes dot segments. It then checks the result's
 * host and port by calling ParseHttpUrl on them. Last, it percent-encodes misleading code points
 * in the path and query, which it finds through Utf8At and Misleading.
 */
#include "HttpUrl.h"

#include <cctype>
#include <cstdint>

namespace http {
namespace {

bool DottedIpv4(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t digits = 0;
        unsigned value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            if (++digits > 3) return false;
            ++i;
        }
        if (digits == 0 || value > 255) return false;
        // The fourth group needs no dot after it, so a trailing dot or a fifth group fails the
        // final end-of-text check.
        if (++parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

}  // namespace

std::optional<Url> ParseHttpUrl(std::string_view text, std::string_view sourceIp) {
    constexpr std::string_view kScheme = "http://";
    if (text.size() < kScheme.size() || text.size() > 2048) return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return std::nullopt;
    }
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
    }
    std::string_view rest = text.substr(kScheme.size());
    // The authority ends at the first '/', '?' or '#', so a query or fragment right after the host
    // still splits from it.
    const size_t slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    std::string target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (const size_t hash = target.find('#'); hash != std::string::npos) target.resize(hash);
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    Url url;
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        // At most five digits keep the value below 100000, so it cannot overflow before the range
        // check. An empty port after a colon, port 0 and values above 65535 all fail.
        if (port.empty() || port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (const char c : port) {
            if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        url.port = static_cast<uint16_t>(value);
        authority = authority.substr(0, colon);
    }
    // User info, a host name or another address all fail here, since only four dotted groups equal
    // byte for byte to sourceIp pass.
    if (!DottedIpv4(authority) || authority != sourceIp) return std::nullopt;
    url.host = std::string(authority);
    url.target = std::move(target);
    return url;
}

namespace {

// The pieces of an absolute URL: the lowercased scheme, the authority when "//" follows the colon,
// the path, and the query with its leading '?'.
struct Parts {
    std::string scheme, authority, path, query;
    bool hasAuthority = false;
};

// Splits an absolute URL ("scheme://authority/path?query"); false when it is
// not one.
bool SplitAbsolute(std::string_view text, Parts& out) {
    // A scheme starts with a letter, followed by letters, digits, '+', '-' or '.'. Texts such as
    // "/a:b" or "page?x=a:b" fail here, so callers treat them as relative references.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalpha(c) == 0 &&
            (i == 0 || (std::isdigit(c) == 0 && c != '+' && c != '-' && c != '.'))) {
            return false;
        }
    }
    out.scheme.clear();
    for (size_t i = 0; i < colon; ++i) {
        out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    std::string_view rest = text.substr(colon + 1);
    out.hasAuthority = rest.substr(0, 2) == "//";
    if (out.hasAuthority) {
        rest.remove_prefix(2);
        // Callers strip fragments first, so the authority ends only at '/' or '?'.
        const size_t end = rest.find_first_of("/?");
        out.authority = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    const size_t q = rest.find('?');
    out.path = std::string(rest.substr(0, q));
    out.query = q == std::string_view::npos ? "" : std::string(rest.substr(q));
    return true;
}

// RFC 3986 5.2.4.
std::string RemoveDotSegments(std::string in) {
    // Moves one segment at a time from in to out, and a "/../" drops the last segment already in
    // out. Example: "/a/b/../c/./d" gives "/a/c/d".
    std::string out;
    while (!in.empty()) {
        if (in.rfind("../", 0) == 0) {
            in.erase(0, 3);
        } else if (in.rfind("./", 0) == 0) {
            in.erase(0, 2);
        } else if (in.rfind("/./", 0) == 0) {
            in.replace(0, 3, "/");
        } else if (in == "/.") {
            in = "/";
        } else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            // When out has no '/', all of out is dropped, so a ".." above the root stays at the
            // root.
            const size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // Copies the leading '/' and the segment up to the next '/', or the rest of the text
            // when there is no next '/'.
            const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next);
        }
    }
    return out;
}

// The length of the valid UTF-8 sequence at text[i] and its code point, or
// 0 when the byte there starts none.
size_t Utf8At(std::string_view text, size_t i, uint32_t& cp) {
    // Requires i to be within text. Overlong forms, code points above U+10FFFF, surrogates, bad
    // continuation bytes and sequences cut off by the end all give 0. Example: the bytes C3 A9
    // give 2, with cp 0xE9.
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    uint32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xe0) == 0xc0) {
        len = 2, cp = b0 & 0x1fu, min = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        len = 3, cp = b0 & 0x0fu, min = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        len = 4, cp = b0 & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3fu);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

bool Misleading(uint32_t cp) {
    // Covers C0 controls, space, DEL, C1 controls, and the bidirectional marks and controls that
    // the header lists.
    return cp <= 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || cp == 0x200e ||
           cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// Percent-encodes, byte by byte, what could hide or reorder what the user
// reads where the URL is shown: controls, blanks, bidirectional controls and
// marks, and bytes outside valid UTF-8. A '%' already there stays as written.
std::string EncodeMisleading(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t len = Utf8At(text, i, cp);
        if (len != 0 && !Misleading(cp)) {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        // An invalid byte (len 0) is encoded alone, and scanning resumes at the next byte. A valid
        // but misleading sequence has all its bytes encoded, so U+200E becomes "%E2%80%8E".
        for (size_t k = 0; k < std::max<size_t>(len, 1); ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
        }
        i += std::max<size_t>(len, 1);
    }
    return out;
}

}  // namespace

std::optional<std::string> ResolvePage(std::string_view base, std::string_view reference,
                                       std::string_view rowIp) {
    // The reference is checked before its fragment is dropped, so a blank or control anywhere in
    // it, even in the fragment, refuses it.
    if (reference.empty() || reference.size() > 2048) return std::nullopt;
    for (const char c : reference) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
    }
    // The fragments of both go first: a '#' in the base's authority would
    // otherwise end up in the page.
    if (const size_t hash = reference.find('#'); hash != std::string_view::npos) {
        reference = reference.substr(0, hash);
    }
    if (const size_t hash = base.find('#'); hash != std::string_view::npos) {
        base = base.substr(0, hash);
    }
    Parts target;
    // A reference with its own scheme is used as it stands. The base matters only for a reference
    // without one, and then an empty base, or one without a scheme or authority, refuses it.
    if (!SplitAbsolute(reference, target)) {
        Parts b;
        if (!SplitAbsolute(base, b) || !b.hasAuthority) return std::nullopt;
        target.scheme = b.scheme;
        // A network-path reference such as "//host/x" takes only the base's scheme; its authority
        // is then checked like any other.
        if (reference.substr(0, 2) == "//") {
            if (!SplitAbsolute(b.scheme + ":" + std::string(reference), target))
                return std::nullopt;
        } else {
            target.hasAuthority = true;
            target.authority = b.authority;
            const size_t q = reference.find('?');
            const std::string path(reference.substr(0, q));
            target.query = q == std::string_view::npos ? "" : std::string(reference.substr(q));
            // An empty path keeps the base's path, and its query too when the reference has no
            // '?'. An absolute path replaces the base's path. A relative path replaces the base's
            // last segment: "/desc/dev.xml" with "index.html" gives "/desc/index.html", and a base
            // without a path gives "/index.html".
            if (path.empty()) {
                target.path = b.path;
                if (q == std::string_view::npos) target.query = b.query;
            } else if (path[0] == '/') {
                target.path = path;
            } else {
                const size_t slash = b.path.rfind('/');
                target.path =
                    (slash == std::string::npos ? "/" : b.path.substr(0, slash + 1)) + path;
            }
        }
    }
    // Refuses every scheme other than http and https, such as javascript: or file:, and an
    // absolute reference without an authority.
    if ((target.scheme != "http" && target.scheme != "https") || !target.hasAuthority) {
        return std::nullopt;
    }
    // A '@' in the authority marks user info, which is never accepted.
    if (target.authority.find('@') != std::string::npos) return std::nullopt;
    // The host and port, checked by the same rule as a fetch's.
    if (!ParseHttpUrl("http://" + target.authority + "/", rowIp)) return std::nullopt;
    std::string path = RemoveDotSegments(target.path);
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    return target.scheme + "://" + target.authority + EncodeMisleading(path) +
           EncodeMisleading(target.query);
}

}  // namespace http
