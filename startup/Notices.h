// What both front ends tell the user of problems, each once: why nothing
// can search (no network, no source that can run), what could not start, the diagnostic log's
// failure and a full list once each happens, and a source that stops working (once) and comes back
// (once). The terminal prints the news; the window shows what holds in its status line.
//
// Pure bookkeeping: the caller passes what the finder reports now. One
// thread, the caller's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "finder/Problems.h"

class Notices {
public:
    struct News {
        std::vector<StartProblem> told;  // to say now, in order
        std::vector<std::string> back;   // keys of the sources whose search is back
        bool changed = false;            // General() or Sources() changed
    };

    // The problems of the start (Finder::Start) and why nothing can search
    // now (Finder::NothingSearches). No network is told first: the rest
    // matters only once a search can leave. No source that can run is told
    // last: its remedy is to mend what was told before it. Everything is
    // news.
    News Start(std::vector<StartProblem> problems,
               std::optional<StartProblem> nothing = std::nullopt);
    // A search starts (the first, Refresh, a watch cycle): why nothing can
    // search now, or nullopt. News when that changed.
    News Searching(std::optional<StartProblem> nothing);
    // What the finder reports now: `log` (Finder::LogProblem), `full`
    // (Finder::ListFullProblem) and `sources` (Finder::SourceProblems; its
    // whole-source problems are followed, each told once while it lasts).
    News Check(std::optional<StartProblem> log, std::optional<StartProblem> full,
               const std::vector<StartProblem>& sources);

    // What holds now, in the order told: every problem but the sources'
    // ones, and the sources' (kind Source) as last reported.
    const std::vector<StartProblem>& General() const { return general_; }
    const std::vector<StartProblem>& Sources() const { return sources_; }
    // Why nothing can search, as last said (NoNetwork, NoSource).
    const std::optional<StartProblem>& Nothing() const { return nothing_; }

private:
    std::optional<StartProblem> nothing_;
    std::vector<StartProblem> general_;
    std::vector<StartProblem> sources_;
    bool logTold_ = false;
    bool fullTold_ = false;
};
