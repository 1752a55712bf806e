#pragma once

#include <atomic>

namespace sparql {

// A flag that asks the evaluation running on this thread to stop: the thread that evaluates
// points it at a flag another thread may set. The evaluator reads it when it is made and
// checks it as it goes; once set, evaluation ends with an EvaluationError.
inline thread_local const std::atomic<bool>* stop_flag = nullptr;

}  // namespace sparql
