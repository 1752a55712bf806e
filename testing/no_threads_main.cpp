// The main of the test executables whose tests start no threads. The thread tests are the ones
// the TSan pass runs (ctest label "threads"), so a test here that starts a thread would be left
// out of it unseen: every thread start of the process passes through pthread_create below, and a
// test during which one happened fails, saying where its file belongs. The executor's workers,
// which any parallel library call may start once per process, are the runtime's and not counted:
// main starts them before the first test.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "runtime/executor.hpp"

namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<unsigned> started_threads{0};

class NoThreadStarted : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override { before_ = started_threads.load(); }
    void OnTestEnd(const testing::TestInfo& test) override {
        const unsigned started = started_threads.load() - before_;
        if (started == 0) return;
        ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " started " << started
                      << " thread(s): list its file (" << test.file()
                      << ") under THREADED in its library's CMakeLists.txt, where the TSan pass finds it";
    }

private:
    unsigned before_ = 0;
};

}  // namespace

// A sanitizer runtime linked into the executable (clang's) intercepts pthread_create under this
// name; the one of a shared runtime (gcc's) is found next after the executable.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    started_threads.fetch_add(1);
    static const CreateThread next = __interceptor_pthread_create != nullptr
                                         ? &__interceptor_pthread_create
                                         : reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attr, start, arg);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The executor's workers are the runtime's own (its threaded tests cover them): started here,
    // so that a test's call that uses them starts none. They start again only in a child made by
    // fork(), whose count is its own.
    (void)runtime::available_workers();
    testing::UnitTest::GetInstance()->listeners().Append(new NoThreadStarted);
    return RUN_ALL_TESTS();
}
