/*
 * Gathers text that several threads render for many documents and passes each document's parts to
 * the sink in part order. Starting to render adds a reserve to held_, rendered adds the real size
 * of a stored part, and the end of rendering takes the reserve off again; a part's bytes come off
 * once the sink returns or the part is dropped. The threads that render also do the handing over,
 * mostly from begin_chunk. The lowest failed document becomes limit_: text from there on is
 * discarded, while earlier documents carry on.
 */
#include "side_by_side.hpp"

#include <algorithm>
#include <utility>

namespace sorvine {

SideBySide::SideBySide(std::size_t documents, std::size_t parts, std::size_t held_limit, DocumentSink& sink)
    : sink_(sink), documents_(documents), held_limit_(held_limit) {
    for (Document& document : documents_) {
        document.parts.resize(parts);
        document.rendered.assign(parts, 0);
    }
}

std::string SideBySide::room(std::size_t d, std::size_t wanted) {
    std::string out;
    {
        const std::lock_guard lock(mutex_);
        std::vector<std::string>& spare = documents_[d].spare;
        if (!spare.empty()) {
            out = std::move(spare.back());
            spare.pop_back();
        }
    }
    // Growing the string happens outside the lock, so an allocation does not hold up other
    // threads.
    out.reserve(wanted);
    return out;
}

// The failed document itself still counts, but only for parts before its failure: after a refusal
// at part 5, part 3 is still wanted because it may hold an earlier one.
bool SideBySide::wanted(std::size_t d, std::size_t part) {
    const std::lock_guard lock(mutex_);
    return (limit_ == kNone || d <= limit_) && part < documents_[d].failed_at;
}

void SideBySide::rendered(std::size_t d, std::size_t part, std::string&& text) {
    const std::lock_guard lock(mutex_);
    Document& document = documents_[d];
    // A document at or after the first failure is never handed on: nothing is kept.
    if (limit_ != kNone && d >= limit_) return;
    held_ += text.size();
    document.parts[part] = std::move(text);
    document.rendered[part] = 1;
    waiting_.notify();
}

void SideBySide::amend(std::size_t d, std::size_t at, std::string&& bytes) {
    const std::lock_guard lock(mutex_);
    if (limit_ != kNone && d >= limit_) return;
    Document& document = documents_[d];
    // While part 0 is still stored it is patched in place, and the equal length leaves held_
    // correct. Otherwise the bytes wait for the next run and reach the sink ahead of it.
    if (document.next == 0 && document.rendered[0] != 0) {
        document.parts[0].replace(at, bytes.size(), bytes);
    } else {
        document.amendment.emplace(at, std::move(bytes));
    }
}

void SideBySide::refused(std::size_t d, std::size_t part, WriteError&& error) {
    const std::lock_guard lock(mutex_);
    Document& document = documents_[d];
    // Parts may be refused in any order, so the error of the lowest part wins.
    if (part < document.failed_at) {
        document.failed_at = part;
        document.error = std::move(error);
    }
    fail(d);
}

void SideBySide::begin_rendering(std::size_t reserve) {
    const std::lock_guard lock(mutex_);
    ++rendering_;
    held_ += reserve;
}

void SideBySide::end_rendering(std::size_t reserve) {
    const std::lock_guard lock(mutex_);
    --rendering_;
    held_ -= reserve;
    waiting_.notify();
}

void SideBySide::begin_chunk(std::size_t chunk, std::size_t reserve) {
    std::unique_lock lock(mutex_);
    const auto may_render = [&] {
        // With a limit of 100, 70 held and a reserve of 40, a chunk waits. It goes ahead
        // regardless if some document's next part is this chunk's, since later parts cannot leave
        // before it, or if nobody is rendering or handing over, since then nothing would free
        // room.
        return held_ + reserve <= held_limit_ || needed(chunk + 1) || (handing_ == 0 && rendering_ == 0);
    };
    for (;;) {
        if (const std::size_t d = ready_document(); d != kNone) {
            hand_over_run(lock, d);
            continue;
        }
        if (may_render()) break;
        waiting_.wait_until(lock, [&] { return may_render() || ready_document() != kNone; });
    }
    ++rendering_;
    held_ += reserve;
}

void SideBySide::hand_over() {
    std::unique_lock lock(mutex_);
    for (std::size_t d = ready_document(); d != kNone; d = ready_document()) hand_over_run(lock, d);
}

// Does not wait: if another thread is handing this document over, it returns at once.
void SideBySide::finish(std::size_t d) {
    std::unique_lock lock(mutex_);
    while ((limit_ == kNone || d < limit_) && !documents_[d].handing &&
           documents_[d].next < documents_[d].parts.size() && documents_[d].rendered[documents_[d].next] != 0) {
        hand_over_run(lock, d);
    }
}

void SideBySide::abandon() {
    const std::lock_guard lock(mutex_);
    fail(0);
}

// Takes no lock and moves the error out, so call it once, after the other threads are done.
std::optional<DatasetWriter::DocumentFailure> SideBySide::first_refusal() {
    for (std::size_t d = 0; d < documents_.size(); ++d) {
        if (documents_[d].error) return DatasetWriter::DocumentFailure{d, std::move(*documents_[d].error)};
    }
    return std::nullopt;
}

bool SideBySide::needed(std::size_t part) const {
    const std::size_t end = std::min(limit_, documents_.size());
    for (std::size_t d = 0; d < end; ++d) {
        if (documents_[d].next == part) return true;
    }
    return false;
}

std::size_t SideBySide::ready_document() const {
    const std::size_t end = std::min(limit_, documents_.size());
    for (std::size_t d = 0; d < end; ++d) {
        const Document& document = documents_[d];
        if (!document.handing && document.next < document.parts.size() && document.rendered[document.next] != 0)
            return d;
    }
    return kNone;
}

// Expects the lock held and returns with it held, but releases it during the sink calls, so
// callers must look at the state afresh afterwards.
void SideBySide::hand_over_run(std::unique_lock<std::mutex>& lock, std::size_t d) {
    Document& document = documents_[d];
    std::vector<std::string> run;
    std::size_t bytes = 0;
    while (document.next < document.parts.size() && document.rendered[document.next] != 0) {
        bytes += document.parts[document.next].size();
        run.push_back(std::move(document.parts[document.next]));
        std::string().swap(document.parts[document.next]);
        ++document.next;
    }
    std::optional<std::pair<std::size_t, std::string>> amendment = std::exchange(document.amendment, std::nullopt);
    // Keeps other threads off this document while the lock is released, so its runs cannot
    // overtake one another.
    document.handing = true;
    ++handing_;
    bool taken = false;
    lock.unlock();
    try {
        taken = (!amendment || sink_.amend(d, amendment->first, amendment->second)) && sink_.take(d, run);
    } catch (...) {
        lock.lock();
        document.handing = false;
        --handing_;
        held_ -= bytes;
        waiting_.notify();
        throw;
    }
    lock.lock();
    document.handing = false;
    --handing_;
    held_ -= bytes;
    // What the sink is done with is rendered into again (its room kept, so that rendering
    // takes no more memory from the heap than it has given back).
    for (std::string& text : run) {
        if (document.spare.size() >= kSparePerDocument || text.capacity() == 0) break;
        text.clear();
        document.spare.push_back(std::move(text));
    }
    run.clear();
    if (!taken) {
        // No part is before 0, so wanted now turns down the whole document.
        document.failed_at = 0;
        fail(d);
    }
    waiting_.notify();
}

void SideBySide::fail(std::size_t d) {
    // The limit only moves down: after a failure at 5, one at 7 changes nothing, while one at 2
    // also drops documents 2 to 4.
    if (limit_ != kNone && limit_ <= d) return;
    limit_ = d;
    for (std::size_t later = d; later < documents_.size(); ++later) {
        Document& document = documents_[later];
        for (std::size_t part = document.next; part < document.parts.size(); ++part) {
            held_ -= document.parts[part].size();
            std::string().swap(document.parts[part]);
            document.rendered[part] = 0;
        }
        document.next = document.parts.size();
    }
    waiting_.notify();
}

}  // namespace sorvine
