#include "pelmost/decode_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "decode/read_file.hpp"
#include "rdf/read_sink.hpp"
#include "pelmost/dataset_builder.hpp"
#include "pelmost/error_texts.hpp"
#include "pelmost/parted_decode.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "runtime/task_group.hpp"

namespace pelmost {

DecodePanic::DecodePanic() : std::runtime_error(std::string(error_texts::kDecodeThreadPanicked)) {}

namespace {

DecodeResult decode_file_whole(const std::string& path) {
    TextResult text = read_utf8_file(path);
    if (!text) {
        DecodeError error = std::move(text).error();
        error.set_path(path);
        return error;
    }
    DecodeResult result = decode_text(*text, true);
    if (result) return result;
    DecodeError error = std::move(result).error();
    error.set_path(path);
    return error;
}

// A file of at least this size is decoded in parts on several threads; a smaller one whole, on
// one (below a few megabytes, cutting and starting threads costs more than it saves).
constexpr std::size_t kSplitFromBytes = std::size_t{4} << 20;
constexpr std::size_t kSmallestPartBytes = std::size_t{1} << 20;
constexpr std::size_t kLargestPartBytes = std::size_t{8} << 20;
// Parts per thread of a large file, so that the threads finish together and the objects of the
// first parts are registered while the last ones are still read.
constexpr std::size_t kPartsPerThread = 4;

std::size_t part_bytes_for(std::size_t size, std::size_t threads) {
    if (size < kSplitFromBytes || threads <= 1) return 0;
    return std::clamp(size / (kPartsPerThread * threads), kSmallestPartBytes, kLargestPartBytes);
}

// Decodes a set of files on up to `threads` threads (the calling one and the executor's workers):
// every file is opened by one job, then decoded in parts (PartedDecode) by as many jobs as it has
// parts, the parts of earlier files first. A small file is read whole when opened; a large one is cut by looking at a
// few windows of it, and each part task reads its own bytes, decodes them and gives their pages back, so that the text
// in memory is about the parts being decoded rather than every file's whole. The objects of each file are registered in
// document order by whichever thread completes the part that lets them be. The outcome of each file is handed to
// take(i, outcome) on the calling thread in path order, as soon as it and every earlier one are there; take returns
// false to stop: no further file is started. The calling thread works on the jobs as well while it waits. The jobs that
// may start are claimed by helpers, tasks on the executor that each take one job and are called in as jobs become
// ready, never more at once than the threads allow (a runtime::TaskGroup): no helper waits for a job, and the calling
// thread waits only for jobs begun. A job never lets an exception escape: what it caught is rethrown on the calling
// thread (once every helper begun has ended), so an allocation failure stays an allocation failure and a stop request
// ends the call with runtime::Stopped. When the executor has no worker, the calling thread does every job.
// What may decode ahead of the file a caller waits for is at least the bytes of the files after
// it, divided by this: the first, largest files are merged (and checked) while the next ones
// decode, and what is held ahead then is far less than the merged set holds at the end.
constexpr std::size_t kRemainingShare = 2;

class SetDecoder {
public:
    SetDecoder(const std::vector<std::string>& paths, std::size_t threads)
        : paths_(paths), threads_(runtime::threads_or_budget(threads)), files_(paths.size()) {}
    // Files after the one the caller waits for start only while they hold at most ahead_bytes
    // in all (sizes: of every file, in path order), so that what is decoded ahead of a caller
    // that takes the files slower than they decode stays bounded.
    // The bound is at least the bytes of the files after the waited-for one divided by
    // kRemainingShare.
    void limit_ahead(std::vector<std::size_t> sizes, std::size_t ahead_bytes) {
        sizes_ = std::move(sizes);
        ahead_bytes_ = ahead_bytes;
        bytes_after_.assign(sizes_.size() + 1, 0);
        for (std::size_t i = sizes_.size(); i-- > 0;) bytes_after_[i] = bytes_after_[i + 1] + sizes_[i];
    }
    // The first file, when decoded in parts, reserves room in its mRID table for the objects of
    // `bytes` of text (PartedDecode::reserve_for_bytes): for a caller that merges every file into it.
    void reserve_first_for(std::size_t bytes) { first_reserve_bytes_ = bytes; }

    template <class Take>
    void run(Take&& take);

    // What run left when it ended early (files decoded and not taken, files part decoded),
    // taken out to be freed elsewhere; empty when nothing is left.
    std::shared_ptr<void> take_leftovers();

private:
    struct File {
        // A small file's text, read whole.
        std::string owned_text;
        // A large file: read part by part into pages of its own.
        FileHandle handle{-1};
        TextPages pages;
        std::vector<int> read_errors;  // per part: 0, an error number, or -1 (the file ended early)
        std::unique_ptr<PartedDecode> parted;
        std::size_t parts = 0;      // known once cut
        std::size_t next_part = 0;  // the next part to claim
        std::vector<char> decoded;  // per part: decode_part has returned
        // The XML declaration names an encoding other than UTF-8: a byte that is not ASCII is an error.
        bool declares_other = false;
        bool invalid_utf8 = false;  // a part is not UTF-8 text: the file's error, whatever else it holds
        bool read_failed = false;   // a part could not be read as it was when cut
        bool stopped = false;       // a stop request came before every part was assembled
        std::size_t next_assemble = 0;
        // One thread at a time moves the assembly on (parts in order); while a part's objects
        // are stored in groups of shards, the groups are tasks, and the thread that completes
        // the last one moves on.
        bool assembling = false;
        std::size_t next_group = PartedDecode::kStoreGroups;  // the next group to claim
        std::size_t groups_left = 0;                          // groups claimed or not, not yet done
        std::exception_ptr failure;
        // The outcome, handed to the caller.
        std::optional<DecodeResult> outcome;
        std::exception_ptr outcome_failure;
        bool ready = false;
    };
    enum class Step : std::uint8_t { Open, Part, Store };
    struct Job {
        std::size_t file = 0;
        std::size_t index = 0;  // of the part
        Step step = Step::Open;
        std::size_t group = 0;  // of the shards, for Store
    };

    // Under the lock: the next job, if any may start now.
    bool claim(Job& task);
    // Under the lock: how many jobs claim would hand out now, at most `most`.
    std::size_t ready_jobs(std::size_t most) const;
    // Under the lock: queues helpers for the jobs that may start now.
    void call_helpers();
    // A helper: performs one job when there is one.
    void help() noexcept;
    // Lets no further helper begin and waits for those begun.
    void end_helpers() noexcept;
    // Under the lock: whether file index may be opened now (limit_ahead).
    bool may_start(std::size_t index) const;
    void perform(const Job& task);
    void open(std::size_t index);
    // Reads the first bytes of a large file for its encoding: false, the file completed with its
    // error, when they show it is not UTF-8. A read that fails is left to the parts to report.
    bool check_head(std::size_t index);
    void decode_part(std::size_t index, std::size_t part);
    // The file is cut into parts: they may start.
    void planned(std::size_t index, std::unique_ptr<PartedDecode> parted);
    void decoded(std::size_t index, std::size_t part, const std::exception_ptr& failure, bool invalid_utf8,
                 int read_error);
    // Stores one group of shards of the part being assembled (a job any thread may take).
    void store(std::size_t index, std::size_t part, std::size_t group);
    // With the lock held: stores one group, and when it was the part's last, lists the part's
    // objects; true then (the caller moves the assembly on). Returns with the lock held.
    bool store_one(std::size_t index, std::size_t part, std::size_t group, std::unique_lock<std::mutex>& lock);
    // With the lock held (lock) by the thread that moves the file's assembly on: registers the
    // decoded parts in order, as far as they are decoded, and hands the file's outcome over once
    // every part is in. Returns with the lock released.
    void assemble(std::size_t index, std::unique_lock<std::mutex>& lock);
    // Every part is decoded and assembled: the file's outcome.
    DecodeResult finish(std::size_t index);
    void complete(std::size_t index, std::optional<DecodeResult> outcome, std::exception_ptr failure);

    const std::vector<std::string>& paths_;
    const std::size_t threads_;
    std::vector<File> files_;
    std::mutex mutex_;
    std::vector<std::size_t> sizes_;
    std::size_t ahead_bytes_ = 0;           // 0: no limit
    std::vector<std::size_t> bytes_after_;  // per file: its bytes and those of the files after it
    std::size_t first_reserve_bytes_ = 0;
    std::size_t next_read_ = 0;
    std::size_t next_take_ = 0;
    std::size_t first_open_ = 0;  // every file before it is done
    bool stop_ = false;
    // How many helpers are queued or at work, and how many may be at once (the calling thread
    // aside).
    std::size_t helping_ = 0;
    std::size_t most_helpers_ = 0;
    // The helpers; the calling thread waits here for the changes they make (notify()). Last, so
    // that it ends (and waits for the helpers begun) before what they work on.
    runtime::TaskGroup helpers_;
};

bool SetDecoder::may_start(std::size_t index) const {
    if (ahead_bytes_ == 0 || index <= next_take_) return true;
    std::size_t ahead = 0;
    for (std::size_t i = next_take_ + 1; i <= index; ++i) ahead += sizes_[i];
    return ahead <= std::max(ahead_bytes_, bytes_after_[next_take_ + 1] / kRemainingShare);
}

bool SetDecoder::claim(Job& task) {
    while (first_open_ < next_read_ && files_[first_open_].ready) ++first_open_;
    // Storing a part's objects holds up every later part of its file: it comes first.
    for (std::size_t index = first_open_; index < next_read_; ++index) {
        File& file = files_[index];
        if (file.next_group < PartedDecode::kStoreGroups) {
            task = Job{index, file.next_assemble, Step::Store, file.next_group++};
            return true;
        }
    }
    for (std::size_t index = first_open_; index < next_read_; ++index) {
        File& file = files_[index];
        if (file.parted != nullptr && file.next_part < file.parts) {
            task = Job{index, file.next_part++, Step::Part};
            return true;
        }
    }
    // Files decoded ahead of the one the caller waits for are held in memory: a bounded number.
    if (next_read_ < files_.size() && next_read_ < next_take_ + 2 * threads_ && may_start(next_read_)) {
        task = Job{next_read_++, 0, Step::Open};
        return true;
    }
    return false;
}

void SetDecoder::perform(const Job& task) {
    if (task.step == Step::Open) {
        open(task.file);
        return;
    }
    if (task.step == Step::Store) {
        store(task.file, task.index, task.group);
        return;
    }
    decode_part(task.file, task.index);
}

void SetDecoder::decode_part(std::size_t index, std::size_t part) {
    File& file = files_[index];
    PartedDecode& parted = *file.parted;
    const std::string_view text = parted.part_text(part);
    const std::size_t begin = file.pages ? static_cast<std::size_t>(text.data() - file.pages.data()) : 0;
    int read_error = 0;
    if (file.pages) {
        file.pages.populate(begin, begin + text.size());
        read_error = pelmost::read_range(file.handle.get(), file.pages.data() + begin, begin, text.size());
    }
    std::exception_ptr failure;
    bool invalid_utf8 = false;
    if (read_error == 0) {
        // The file was read unchecked: each part checks its own bytes (a cut never falls inside a
        // character, parts start at a '<'), and one not UTF-8 makes that the file's error.
        invalid_utf8 = part_encoding_invalid(text, begin == 0, file.declares_other);
        if (!invalid_utf8) {
            try {
                parted.decode_part(part);
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    // The objects own their texts: the part's bytes are not needed any more.
    if (file.pages) file.pages.drop(begin, begin + text.size());
    decoded(index, part, failure, invalid_utf8, read_error);
}

bool SetDecoder::check_head(std::size_t index) {
    File& file = files_[index];
    // The first bytes, and more while the XML declaration goes on, tell the encoding.
    constexpr std::size_t kHeadBytes = 4096;
    std::size_t head = std::min(file.pages.size(), kHeadBytes);
    while (true) {
        if (pelmost::read_range(file.handle.get(), file.pages.data(), 0, head) != 0) return true;
        bool more = false;
        const std::string_view text(file.pages.data(), head);
        if (std::optional<DecodeError> error = head_encoding_error(text, file.declares_other, more)) {
            error->locate(text);
            error->set_path(paths_[index]);
            complete(index, DecodeResult(std::move(*error)), nullptr);
            return false;
        }
        if (!more || head == file.pages.size()) return true;
        head = std::min(file.pages.size(), head * 2);
    }
}

void SetDecoder::open(std::size_t index) {
    File& file = files_[index];
    try {
        // A call asked to stop (Ctrl-C) has no file read any more.
        runtime::stop_point();
        FileHandle handle(-1);
        std::size_t size = 0;
        std::optional<DecodeError> error = open_regular(paths_[index], handle, size);
        const bool whole = size < kSplitFromBytes || threads_ <= 1;
        TextResult text = std::string();
        if (!error && whole) {
            text = read_to_end(handle.get(), size);
            if (!text) {
                error.emplace(text.error());  // a copy, on the way out only
            } else {
                bool more = false;
                error = head_encoding_error(*text, file.declares_other, more);
                if (error) error->locate(*text);
            }
        }
        if (error) {
            error->set_path(paths_[index]);
            complete(index, DecodeResult(std::move(*error)), nullptr);
            return;
        }
        if (whole) {
            file.owned_text = std::move(*text);
            planned(index, std::make_unique<PartedDecode>(file.owned_text, true,
                                                          part_bytes_for(file.owned_text.size(), threads_)));
            return;
        }
        // Only the windows the cuts are looked for in are read now; a window that cannot be read
        // leaves fewer cuts, and the part that holds it reports the error.
        file.pages = TextPages(size);
        file.handle.swap(handle);
        const int fd = file.handle.get();
        char* const base = file.pages.data();
        if (!check_head(index)) return;
        const PartedDecode::ReadText read = [fd](std::size_t begin, std::size_t end, char* to) {
            return pelmost::read_range(fd, to, begin, end - begin) == 0;
        };
        planned(index, std::make_unique<PartedDecode>(std::span<char>(base, size), true, part_bytes_for(size, threads_),
                                                      read));
    } catch (...) {
        complete(index, std::nullopt, std::current_exception());
    }
}

void SetDecoder::planned(std::size_t index, std::unique_ptr<PartedDecode> parted) {
    File& file = files_[index];
    const std::size_t parts = parted->parts();
    if (index == 0 && first_reserve_bytes_ > 0) parted->reserve_for_bytes(first_reserve_bytes_);
    {
        std::lock_guard lock(mutex_);
        file.decoded.assign(parts, 0);
        file.read_errors.assign(parts, 0);
        file.parts = parts;
        file.parted = std::move(parted);
        call_helpers();
    }
    helpers_.notify();
}

void SetDecoder::decoded(std::size_t index, std::size_t part, const std::exception_ptr& failure, bool invalid_utf8,
                         int read_error) {
    File& file = files_[index];
    std::unique_lock lock(mutex_);
    file.decoded[part] = 1;
    file.read_errors[part] = read_error;
    if (read_error != 0) file.read_failed = true;
    if (failure && !file.failure) file.failure = failure;
    if (invalid_utf8) file.invalid_utf8 = true;
    // One thread at a time registers the objects, part after part, as far as they are decoded.
    if (file.assembling) return;
    file.assembling = true;
    assemble(index, lock);
}

bool SetDecoder::store_one(std::size_t index, std::size_t part, std::size_t group, std::unique_lock<std::mutex>& lock) {
    File& file = files_[index];
    lock.unlock();
    std::exception_ptr caught;
    try {
        file.parted->store_group(part, group);
    } catch (...) {
        caught = std::current_exception();
    }
    lock.lock();
    if (caught && !file.failure) file.failure = caught;
    if (--file.groups_left > 0) return false;
    // The last group of the part: this thread lists its objects.
    const bool skip = file.failure != nullptr;
    lock.unlock();
    if (!skip) {
        try {
            file.parted->finish_assembly(part);
        } catch (...) {
            caught = std::current_exception();
        }
    }
    lock.lock();
    if (caught && !file.failure) file.failure = caught;
    ++file.next_assemble;
    return true;
}

void SetDecoder::store(std::size_t index, std::size_t part, std::size_t group) {
    std::unique_lock lock(mutex_);
    // The thread that completes the part's last group moves the assembly on.
    if (store_one(index, part, group, lock)) {
        assemble(index, lock);
    }
}

void SetDecoder::assemble(std::size_t index, std::unique_lock<std::mutex>& lock) {
    File& file = files_[index];
    while (file.next_assemble < file.parts && file.decoded[file.next_assemble] != 0) {
        const std::size_t next = file.next_assemble;
        // A call asked to stop has no more parts assembled.
        if (runtime::stop_requested()) file.stopped = true;
        const bool skip = file.failure || file.invalid_utf8 || file.read_failed || file.stopped;
        lock.unlock();
        std::exception_ptr caught;
        bool in_groups = false;
        if (!skip) {
            try {
                in_groups = file.parted->start_assembly(next);
            } catch (...) {
                caught = std::current_exception();
            }
        }
        lock.lock();
        if (caught && !file.failure) file.failure = caught;
        if (!in_groups) {
            ++file.next_assemble;
            continue;
        }
        // The groups are jobs now, for any thread that is free; this one works through them as
        // well rather than waiting for threads to come free from decoding parts (each part of a
        // large file waits for its groups, so a part's assembly must not wait on other work).
        file.next_group = 0;
        file.groups_left = PartedDecode::kStoreGroups;
        call_helpers();
        helpers_.notify();
        bool last = false;
        while (!last && file.next_group < PartedDecode::kStoreGroups) {
            last = store_one(index, next, file.next_group++, lock);
        }
        // Groups still at work elsewhere: the thread that completes the last one goes on.
        if (!last) {
            lock.unlock();
            return;
        }
    }
    file.assembling = false;
    if (file.next_assemble < file.parts) {
        lock.unlock();
        return;
    }
    lock.unlock();
    std::optional<DecodeResult> outcome;
    std::exception_ptr outcome_failure;
    try {
        outcome.emplace(finish(index));
    } catch (...) {
        outcome_failure = std::current_exception();
    }
    complete(index, std::move(outcome), outcome_failure);
}

DecodeResult SetDecoder::finish(std::size_t index) {
    File& file = files_[index];
    if (file.stopped) throw runtime::Stopped();
    auto failed = [&](DecodeError error) {
        error.set_path(paths_[index]);
        return DecodeResult(std::move(error));
    };
    if (file.pages) {
        // Read errors come first, as if the file had been read whole before it was decoded.
        int error = 0;
        bool changed = false;
        for (const int outcome : file.read_errors) {
            if (outcome > 0 && error == 0) error = outcome;
            if (outcome < 0) changed = true;
        }
        if (error == 0 && !changed) {
            char more = 0;
            const int past_end = pelmost::read_range(file.handle.get(), &more, file.pages.size(), 1);
            if (past_end > 0) error = past_end;
            if (past_end == 0) changed = true;
        }
        if (error == 0 && !changed && !file.failure && !file.invalid_utf8 && file.parted->needs_whole_text() &&
            !runtime::stop_requested()) {
            // The whole text is decoded again, for its error and where it is (unless a stop
            // request ended the parts: then the decode ends here).
            const int again = pelmost::read_range(file.handle.get(), file.pages.data(), 0, file.pages.size());
            if (again > 0) error = again;
            if (again < 0) changed = true;
        }
        if (error != 0) return failed(os_error(error));
        // Written to while it was read: read again from the start, as one piece, and decoded whole.
        if (changed) return decode_file_whole(paths_[index]);
    }
    if (file.failure) std::rethrow_exception(file.failure);
    // Where the text stops being UTF-8 needs the lines before it: the file is read again whole.
    if (file.invalid_utf8) return decode_file_whole(paths_[index]);
    DecodeResult result = file.parted->finish();
    if (!result) return failed(std::move(result).error());
    return result;
}

void SetDecoder::complete(std::size_t index, std::optional<DecodeResult> outcome, std::exception_ptr failure) {
    File& file = files_[index];
    // The text is not needed any more once its objects are decoded (they own their texts): it
    // goes now rather than when the caller takes the file, which may be much later.
    std::unique_ptr<PartedDecode> parted;
    std::string owned_text;
    TextPages pages;
    FileHandle handle(-1);
    {
        std::lock_guard lock(mutex_);
        file.outcome = std::move(outcome);
        file.outcome_failure = std::move(failure);
        file.ready = true;
        parted = std::move(file.parted);
        owned_text = std::move(file.owned_text);
        pages = std::move(file.pages);
        handle.swap(file.handle);
    }
    helpers_.notify();
    // A stopped call does not wait for a file decoded in vain to be taken apart.
    if (parted && runtime::stop_requested()) runtime::release_later(std::move(parted));
}

std::shared_ptr<void> SetDecoder::take_leftovers() {
    const bool left = std::any_of(files_.begin(), files_.end(), [](const File& f) { return f.outcome || f.parted; });
    if (!left) return nullptr;
    return std::make_shared<std::vector<File>>(std::move(files_));
}

// A stopped or failed call's partly decoded set, freed on the executor rather than on the
// caller's thread, which goes on at once.
template <class Done>
void release_leftovers(Done&& done, SetDecoder& decoder) {
    struct Leftovers {
        std::decay_t<Done> done;
        std::shared_ptr<void> files;
    };
    runtime::release_later(std::make_shared<Leftovers>(Leftovers{std::forward<Done>(done), decoder.take_leftovers()}));
}

std::size_t SetDecoder::ready_jobs(std::size_t most) const {
    std::size_t ready = 0;
    for (std::size_t index = first_open_; index < next_read_ && ready < most; ++index) {
        const File& file = files_[index];
        ready += PartedDecode::kStoreGroups - std::min(file.next_group, PartedDecode::kStoreGroups);
        if (file.parted != nullptr && file.next_part < file.parts) ready += file.parts - file.next_part;
    }
    for (std::size_t index = next_read_;
         ready < most && index < files_.size() && index < next_take_ + 2 * threads_ && may_start(index); ++index) {
        ++ready;
    }
    return std::min(ready, most);
}

void SetDecoder::call_helpers() {
    if (stop_ || helping_ >= most_helpers_) return;
    const std::size_t wanted = ready_jobs(most_helpers_ - helping_);
    if (wanted == 0) return;
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            if (!helpers_.spawn([this] { help(); })) return;
        } catch (const std::bad_alloc&) {
            return;  // no room for another: the helpers there and the calling thread do the work
        }
        ++helping_;
    }
}

void SetDecoder::help() noexcept {
    Job job;
    {
        const std::lock_guard lock(mutex_);
        if (stop_ || !claim(job)) {
            --helping_;
            return;
        }
    }
    perform(job);
    // One job per helper: the next one is queued behind the work of the executor queued meanwhile
    // (the merges of the files taken), rather than keeping the worker.
    const std::lock_guard lock(mutex_);
    --helping_;
    call_helpers();
}

void SetDecoder::end_helpers() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    helpers_.stop();  // those not begun are dropped, those begun waited for
}

template <class Take>
void SetDecoder::run(Take&& take) {
    // Without workers (the system refuses threads) this thread does every job.
    const std::size_t workers = threads_ > 1 ? runtime::available_workers() : 0;
    // Every helper begun has ended on every way out of this function, unwinding included.
    struct EndHelpers {
        SetDecoder& owner;
        ~EndHelpers() { owner.end_helpers(); }
    } end_helpers{*this};
    {
        const std::lock_guard lock(mutex_);
        most_helpers_ = std::min(threads_ - 1, workers);
        call_helpers();
    }
    for (std::size_t index = 0; index < files_.size(); ++index) {
        File& file = files_[index];
        std::unique_lock lock(mutex_);
        while (!file.ready) {
            // This thread helps while it waits; it takes a job only when there is one to start.
            Job task;
            if (claim(task)) {
                lock.unlock();
                perform(task);
                lock.lock();
                continue;
            }
            helpers_.wait_until(lock, [&] { return file.ready || ready_jobs(1) != 0; });
        }
        std::optional<DecodeResult> outcome = std::move(file.outcome);
        std::exception_ptr failure = file.outcome_failure;
        file.outcome.reset();
        next_take_ = index + 1;
        call_helpers();
        lock.unlock();
        if (failure) std::rethrow_exception(failure);
        if (!take(index, std::move(*outcome))) return;
    }
}

}  // namespace

DecodeResult decode_str_on_threads(std::string_view text, std::size_t threads) {
    threads = runtime::threads_or_budget(threads);
    if (threads <= 1 || text.size() < kSplitFromBytes) return decode_str(text);
    DecodeResult result = decode_text_in_parts(text, false, part_bytes_for(text.size(), threads), threads);
    if (result) result->drop_unclassed();
    return result;
}

namespace {

// One file of a set: its dataset keeps the statements of objects that none of its descriptions
// typed, for the merge with the other files (CimDataset::hold_unclassed).
DecodeResult decode_set_file(const std::string& path, std::size_t threads) {
    threads = runtime::threads_or_budget(threads);
    if (threads <= 1 || file_size(path) < kSplitFromBytes) return decode_file_whole(path);
    std::optional<DecodeResult> result;
    SetDecoder({path}, threads).run([&](std::size_t, DecodeResult one) {
        result.emplace(std::move(one));
        return true;
    });
    return std::move(*result);
}

}  // namespace

DecodeResult decode_file(const std::string& path, std::size_t threads) {
    DecodeResult result = decode_set_file(path, threads);
    if (result) result->drop_unclassed();
    return result;
}

namespace {

// Hands a dataset a merge has consumed to a worker to be freed; frees it here when there is no
// room to hand it on.
void release_merged(CimDataset&& merged) noexcept {
    std::shared_ptr<CimDataset> held;
    try {
        held = std::make_shared<CimDataset>(std::move(merged));
    } catch (const std::bad_alloc&) {
        CimDataset here = std::move(merged);
        return;
    }
    runtime::release_later(std::move(held));
}

// Below this many bytes in all, starting worker threads costs more than decoding on the calling
// thread saves (about 1 MB of files decodes in a few milliseconds).
constexpr std::uintmax_t kParallelFromBytes = std::uintmax_t{2} << 20;

// decode_files lets the files after the one it waits for start while they hold at most this
// share of the set's bytes, and at least this many.
constexpr std::size_t kAheadShare = 10;
constexpr std::size_t kAheadFloorBytes = kSplitFromBytes;
// decode_files_in_turn lets at least this many bytes decode ahead of the file its taker waits
// for: a taker that checks and merges each file before the next leaves the cores idle meanwhile
// unless the files after it decode, and a set of a few tens of megabytes is held whole for little.
constexpr std::size_t kInTurnAheadFloorBytes = std::size_t{96} << 20;

// The sizes of the files that exist and are regular, added up (the rest fail when decoded).
std::uintmax_t total_size(const std::vector<std::string>& paths) {
    std::uintmax_t total = 0;
    for (const std::string& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += static_cast<std::uintmax_t>(info.st_size);
        if (total >= kParallelFromBytes) break;
    }
    return total;
}

}  // namespace

std::size_t objects_expected_in_set(std::size_t first_objects, std::uintmax_t first_bytes, std::uintmax_t all_bytes) {
    if (first_bytes == 0) return first_objects;
    const double estimate = static_cast<double>(first_objects) * static_cast<double>(all_bytes) /
                            static_cast<double>(first_bytes);
    return std::max(first_objects, std::min(static_cast<std::size_t>(estimate),
                                            static_cast<std::size_t>(all_bytes / PartedDecode::kFewestBytesPerObject)));
}

DecodeResult decode_files(const std::vector<std::string>& paths, std::size_t threads) {
    threads = runtime::threads_or_budget(threads);
    if (paths.size() <= 1 || threads <= 1 || total_size(paths) < kParallelFromBytes) {
        // Small inputs: one file after another on this thread, stopping at the first error.
        CimDataset result;
        for (const std::string& path : paths) {
            DecodeResult one = decode_set_file(path, threads);
            if (!one) return std::move(one).error();
            result.merge(std::move(*one));
        }
        // Statements of objects no file typed join nothing.
        result.drop_unclassed();
        return result;
    }
    std::optional<DecodeError> failure;
    std::size_t objects = 0;
    std::size_t bytes_taken = 0;
    std::size_t all_bytes = 0;
    std::vector<std::size_t> sizes;
    sizes.reserve(paths.size());
    for (const std::string& path : paths) {
        sizes.push_back(file_size(path));
        all_bytes += sizes.back();
    }
    // Merged in path order, whatever order the files finish decoding in. The copies the merges
    // fold in are freed by the merges themselves while they are in the cache (freeing them
    // behind the merges took about a second longer at N = 150 and held them meanwhile, so that
    // the files decoded after could not reuse their memory).
    DatasetBuilder builder(threads);
    SetDecoder decoder(paths, threads > 1 ? threads - 1 : 1);
    // Files decoded ahead of the merges are held whole until merged: the files after the one
    // being waited for start while they hold a tenth of the set, or half of what is still to
    // come when that is more (kRemainingShare). A third of the set throughout was faster at N = 150
    // (least of three at load 15: 1.88 s against 2.11 s) but held more at the peak (1.9 to
    // 2.1 GB against 1.73, and at N = 10 165 to 175 MB against 145, more than twice the input).
    decoder.limit_ahead(sizes, std::max<std::size_t>(all_bytes / kAheadShare, kAheadFloorBytes));
    // The first file's table, which the merged set takes over, has room for the whole set from
    // the start: reserving it after the first merge rehashed that file's objects (5 % of the CPU
    // time at N = 150).
    decoder.reserve_first_for(all_bytes);
    // A stopped call frees what it built off its thread: the set merged so far, the file being
    // merged when the stop came (a merge stopped half-way throws) and the files not taken.
    std::optional<CimDataset> cut_short;
    const runtime::WhenStopped release_if_stopped(
        [&] { release_leftovers(std::make_pair(std::move(builder), std::move(cut_short)), decoder); });
    decoder.run([&](std::size_t index, DecodeResult one) {
        if (!one) {
            failure.emplace(std::move(one).error());
            return false;
        }
        objects += one->size();
        bytes_taken += sizes[index];
        try {
            // A call asked to stop (Ctrl-C) skips the merges left.
            runtime::stop_point();
            builder.merge(std::move(*one));
        } catch (...) {
            if (runtime::stop_requested()) cut_short.emplace(std::move(*one));
            throw;
        }
        // Once the first file is in, room for the objects of the whole set: the table grows
        // once rather than at every file.
        if (index == 0) builder.reserve(objects_expected_in_set(objects, bytes_taken, all_bytes));
        // What the merge left of the file (the memory of the copies it joined, unless the merged
        // set keeps it) is given back on a worker: unmapping hundreds of megabytes would hold up
        // the next merge, which waits on this thread.
        release_merged(std::move(*one));
        return true;
    });
    if (failure) {
        release_leftovers(std::move(builder), decoder);
        return std::move(*failure);
    }
    // The objects that several files describe get their element once, built on every core.
    return std::move(builder).finish();
}

DatasetsResult decode_files_parallel_separate(const std::vector<std::string>& paths, std::size_t threads) {
    threads = runtime::threads_or_budget(threads);
    if (paths.empty()) return std::vector<CimDataset>{};
    if (paths.size() == 1 || threads <= 1) {
        std::vector<CimDataset> out;
        for (const std::string& path : paths) {
            DecodeResult one = decode_set_file(path, threads);
            if (!one) return std::move(one).error();
            out.push_back(std::move(*one));
        }
        return out;
    }
    std::vector<CimDataset> out;
    out.reserve(paths.size());
    std::optional<DecodeError> failure;
    SetDecoder decoder(paths, threads);
    // A stopped call frees what it decoded off its thread: the files taken and those not taken.
    const runtime::WhenStopped release_if_stopped([&] { release_leftovers(std::move(out), decoder); });
    decoder.run([&](std::size_t, DecodeResult one) {
        if (!one) {
            failure.emplace(std::move(one).error());
            return false;
        }
        out.push_back(std::move(*one));
        return true;
    });
    if (failure) {
        release_leftovers(std::move(out), decoder);
        return std::move(*failure);
    }
    return out;
}

std::optional<DecodeError> decode_files_in_turn(const std::vector<std::string>& paths,
                                                const std::function<void(std::size_t, CimDataset&&)>& take,
                                                std::size_t threads) {
    threads = runtime::threads_or_budget(threads);
    if (paths.size() <= 1 || threads <= 1 || total_size(paths) < kParallelFromBytes) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            DecodeResult one = decode_set_file(paths[i], threads);
            if (!one) return std::move(one).error();
            take(i, std::move(*one));
        }
        return std::nullopt;
    }
    std::vector<std::size_t> sizes;
    std::size_t all_bytes = 0;
    for (const std::string& path : paths) {
        sizes.push_back(file_size(path));
        all_bytes += sizes.back();
    }
    std::optional<DecodeError> failure;
    SetDecoder decoder(paths, threads);
    decoder.limit_ahead(std::move(sizes), std::max<std::size_t>(all_bytes / kAheadShare, kInTurnAheadFloorBytes));
    // A stopped call frees the files not taken off its thread.
    const runtime::WhenStopped release_if_stopped([&] { release_leftovers(0, decoder); });
    decoder.run([&](std::size_t index, DecodeResult one) {
        if (!one) {
            failure.emplace(std::move(one).error());
            return false;
        }
        take(index, std::move(*one));
        return true;
    });
    if (failure) release_leftovers(0, decoder);
    return failure;
}

}  // namespace pelmost
