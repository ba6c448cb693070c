// One row of the list both front ends show: a box at one IPv4 address, with
// everything its sources said of it. Built by the one merge (Rows.h); the
// front ends render rows and nothing else.
//
// Every text is whole (UTF-8 as the box sent it, or bytes that are not
// UTF-8 at all): untrusted, escaped by whoever shows it, shortened only by a
// view that must (the terminal table), at a character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace finder {

struct Service {
    std::string type;   // "_smb._tcp"
    uint16_t port = 0;  // 0: unknown
};

// A disk share a guest may see on the box, as the box names it.
struct Share {
    std::string name, comment;
    bool operator==(const Share& o) const { return name == o.name && comment == o.comment; }
};

// What the box's file service offers a guest. Known only once the user asked
// for a row's details (details/): nothing connects to the box otherwise.
struct FileOffer {
    bool known = false;         // asked and answered: the fields below hold
    bool refused = false;       // it asks for a log-in: no shares listed
    bool probed = false;        // the dialect questions were answered: smb1 holds
    bool smb1 = false;          // it accepts the oldest dialect (NT1)
    std::string dialect;        // the highest dialect it offers ("SMB3_11"); "" unknown
    std::vector<Share> shares;  // hidden ("$") and non-disk shares left out
    // How many shares the box listed to a guest (never fewer than `shares`
    // holds); when the listing was cut off before its end, how many came.
    size_t total = 0;
    // `shares` is part of the list only: the box listed more than a list
    // keeps (details::kMaxShares), or the listing was cut off before its end.
    bool truncated = false;
    // The listing's end never came (the helper was stopped): `total` counts
    // the shares that arrived, and the box may have more.
    bool CutOff() const { return truncated && total <= shares.size(); }
    bool operator==(const FileOffer& o) const {
        return known == o.known && refused == o.refused && probed == o.probed && smb1 == o.smb1 &&
               dialect == o.dialect && shares == o.shares && total == o.total &&
               truncated == o.truncated;
    }
};

struct Row {
    std::string ip;  // dotted IPv4
    // What the table shows: the vendor record's host; else the box's name,
    // its host name, its address.
    std::string host;
    // What the box is: the vendor's product; else its model; else its kind.
    std::string product;
    // The key of the source that found the box first ("vendor" for a
    // vendor's device, whatever else saw it), and every source that saw it,
    // in the table of sources' order.
    std::string source;
    std::vector<std::string> sources;
    bool vendorRow = false;  // a vendor's device: the fields below are its record's
    std::string vendor, id, extra, version;
    int type = 0;  // the record's type: 1 answer, 2 alive; 0 for other makers
    // What other makers' boxes said ("" where unknown).
    std::string name, hostName, model, workgroup, mac, serial;
    std::string kind;               // "file server", "media server", or ""
    std::vector<Service> services;  // sorted by type, each once
    // What "Log In" opens (the page the box names, else http://IP) and what
    // "My storage" opens.
    std::string url, share;
    // A source is still fetching what the box says of itself (its name, its
    // workgroup): the row will change shortly.
    bool pending = false;
    // Answering now, or a box remembered from an earlier search that did
    // not answer (known/Boxes.h); when it was last seen, in seconds since
    // the epoch (0: not looked up).
    bool present = true;
    int64_t lastSeen = 0;
    // What its file service offers a guest, once asked (FileOffer).
    FileOffer offer;

    bool operator==(const Row& o) const;
    bool operator!=(const Row& o) const { return !(*this == o); }
};

// The list at one instant.
struct Snapshot {
    std::vector<Row> rows;  // vendors' devices first (in the order listed), then the others
    // Sources that have not reported all they know (one reconnecting to its
    // daemon): a row they saw that is missing now may merely not be back
    // yet. Empty: a row missing now is gone.
    std::set<std::string> unsettled;
};

// The rows a view may show now, in their order: a row whose source is still
// fetching what the box says of itself appears once it is complete, so that
// a box is shown by its name and not first by its address; a row the view
// already shows (`shown` of its address) just follows. Pure.
std::vector<Row> ShowableRows(std::vector<Row> rows,
                              const std::function<bool(const std::string&)>& shown);
// The same rule for one row, `shown` or not yet.
inline bool Showable(const Row& row, bool shown) {
    return !row.pending || shown;
}

}  // namespace finder
