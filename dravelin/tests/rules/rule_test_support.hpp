#pragma once

// Small helpers for building rule fixtures in code: one typed object at a time.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dravelin/violation.hpp"
#include "morvane/classes/all.hpp"
#include "pelmost/cim_dataset.hpp"
#include "velkar_testing/datasets.hpp"

namespace dravelin::rule_test {

using pelmost::CimDataset;
using Ids = std::vector<std::string>;

// Adds an object of class T under id, set up by init before it is stored.
template <class T, class F>
void add(CimDataset& ds, const std::string& id, F&& init) {
    auto element = std::make_unique<T>();
    element->id = id;
    init(*element);
    ds.set(id, std::move(element));
}

template <class T>
void add(CimDataset& ds, const std::string& id) {
    add<T>(ds, id, [](T&) {});
}

// Adds a power transformer end of transformer `pt` with the given end number and rated voltage.
inline void end(CimDataset& ds, const std::string& id, const std::string& pt, std::optional<std::int64_t> number,
                std::optional<double> rated_u) {
    add<morvane::PowerTransformerEnd>(ds, id, [&](morvane::PowerTransformerEnd& e) {
        e.power_transformer = pt;
        e.end_number = number;
        e.rated_u = rated_u;
    });
}

// Adds a tap changer of class T on the transformer end `end` (a reference text, kept as given),
// further set up by init.
template <class T, class F>
void tap_changer(CimDataset& ds, const std::string& id, const std::string& end, F&& init) {
    add<T>(ds, id, [&](T& t) {
        t.transformer_end = end;
        init(t);
    });
}

template <class T>
void tap_changer(CimDataset& ds, const std::string& id, const std::string& end) {
    tap_changer<T>(ds, id, end, [](T&) {});
}

// Lists an already stored mRID once more under its class, as a file that repeats an identifier.
using velkar_testing::list_again;

// The object ids of the findings, sorted (for rules whose order follows a hash map).
inline std::vector<std::string> sorted_ids(const Violations& found) {
    std::vector<std::string> ids;
    for (const Violation& v : found) ids.push_back(v.object_id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The object ids of the findings in their order.
inline std::vector<std::string> ids(const Violations& found) {
    std::vector<std::string> out;
    for (const Violation& v : found) out.push_back(v.object_id);
    return out;
}

inline std::vector<std::string> messages(const Violations& found) {
    std::vector<std::string> out;
    for (const Violation& v : found) out.push_back(v.message);
    return out;
}

}  // namespace dravelin::rule_test
