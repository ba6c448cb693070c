/*
 * Remembers what has been told across calls in nothing_, general_, sources_ and two told flags;
 * each call returns what to say now, which source keys recovered and whether the held lists
 * changed. Start goes through Searching, and Check compares the reported sources with the last
 * ones.
 */
#include "Notices.h"

#include <algorithm>

namespace {

bool HasSource(const std::vector<StartProblem>& problems, const std::string& key) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const StartProblem& p) { return p.source == key; });
}

// What the status line shows of a source's problem: a change of these is news
// to the window (DNS-SD going from off to asked directly).
std::vector<std::string> Shown(const std::vector<StartProblem>& problems) {
    std::vector<std::string> out;
    // Each problem becomes its key, code and a fallback mark, e.g. source mdns, code 111, fallback
    // set gives "mdns:111+"; the lists compare in order.
    for (const StartProblem& p : problems) {
        out.push_back(p.source + ":" + std::to_string(p.code) + (p.fallback ? "+" : ""));
    }
    return out;
}

}  // namespace

Notices::News Notices::Start(std::vector<StartProblem> problems,
                             std::optional<StartProblem> nothing) {
    const bool last = nothing && nothing->kind == StartProblem::Kind::NoSource;
    News news = Searching(std::move(nothing));
    std::vector<StartProblem> after;
    // A NoSource reason is set aside and appended after the problems: problems A, B give A, B,
    // NoSource, while a NoNetwork reason stays first: NoNetwork, A, B.
    if (last) after.swap(news.told);
    for (StartProblem& p : problems) {
        news.told.push_back(p);
        if (p.kind == StartProblem::Kind::Source) {
            sources_.push_back(std::move(p));
        } else {
            // A Log problem told here sets logTold_, so Check does not tell it again.
            if (p.kind == StartProblem::Kind::Log) logTold_ = true;
            general_.push_back(std::move(p));
        }
    }
    news.told.insert(news.told.end(), after.begin(), after.end());
    news.changed = !news.told.empty();
    return news;
}

Notices::News Notices::Searching(std::optional<StartProblem> nothing) {
    News news;
    const bool was = nothing_.has_value();
    const bool same =
        was && nothing && nothing_->kind == nothing->kind && nothing_->source == nothing->source;
    if (nothing && !same) news.told.push_back(*nothing);
    news.changed = was != nothing.has_value() || (nothing && !same);
    nothing_ = std::move(nothing);
    return news;
}

Notices::News Notices::Check(std::optional<StartProblem> log, std::optional<StartProblem> full,
                             const std::vector<StartProblem>& sources) {
    News news;
    for (auto [problem, told] : {std::pair{&log, &logTold_}, std::pair{&full, &fullTold_}}) {
        // Each of log and full is told only the first time it appears; later reports of it are
        // ignored.
        if (*told || !*problem) continue;
        *told = true;
        news.told.push_back(**problem);
        general_.push_back(std::move(**problem));
        news.changed = true;
    }
    std::vector<StartProblem> now;
    for (const StartProblem& p : sources) {
        if (p.kind != StartProblem::Kind::Source) continue;
        // Only a key not held before is told; a source still failing with another code is not
        // retold but changes Shown.
        if (!HasSource(sources_, p.source)) news.told.push_back(p);
        now.push_back(p);
    }
    for (const StartProblem& p : sources_) {
        if (!HasSource(now, p.source)) news.back.push_back(p.source);
    }
    if (Shown(now) != Shown(sources_)) news.changed = true;
    sources_ = std::move(now);
    return news;
}
