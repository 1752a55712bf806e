// Writing under a call that is asked to stop: every step ends with runtime::Stopped, and a
// writer left by a stopped call still writes the whole document afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "morvane/classes/base_voltage.hpp"
#include "runtime/call.hpp"
#include "sorvine/mrid_order.hpp"
#include "sorvine/profile_writer.hpp"

namespace {

// Enough objects for many more chunks than the executor has threads.
constexpr int kObjects = 40 * 2048;

pelmost::CimDataset many_base_voltages() {
    pelmost::CimDataset ds;
    for (int i = 0; i < kObjects; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "_bv%06d", (i * 7919) % kObjects);
        auto element = std::make_unique<morvane::BaseVoltage>();
        element->id = id;
        element->name = "n";
        ds.set(id, std::move(element));
    }
    return ds;
}

TEST(WriterStop, EveryStepUnderACallAskedToStopEndsStopped) {
    const pelmost::CimDataset ds = many_base_voltages();
    const sorvine::DatasetWriter writer(ds);
    const std::vector<std::string> profiles = {"EQ"};
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"mRID order on one thread", [&] { sorvine::in_mrid_order(ds, 1); }},
        {"mRID order on several threads", [&] { sorvine::in_mrid_order(ds, 8, 2); }},
        {"writer set-up", [&] { sorvine::DatasetWriter{ds}; }},
        {"check", [&] { (void)writer.check(profiles); }},
        {"document", [&] { (void)writer.to_xml_for_profile("EQ"); }},
        {"parts to a sink", [&] { (void)writer.to_xml_parts_for_profile("EQ", true, [](std::string&&) {}); }},
        {"documents side by side",
         [&] {
             struct Sink final : sorvine::DocumentSink {
                 bool take(std::size_t, std::span<std::string>) override { return true; }
                 bool amend(std::size_t, std::size_t, std::string_view) override { return true; }
             } sink;
             const std::vector<std::string> several = {"EQ", "SSH", "EQ"};
             (void)writer.render_documents(several, true, sink);
         }},
    };
    for (const Step& step : steps) {
        runtime::Call call;
        call.request_stop();
        const runtime::CallScope scope(&call);
        EXPECT_THROW(step.run(), runtime::Stopped) << step.what;
    }
    // Outside any call the same writer writes the whole document, as a writer never stopped does
    // (its header is named from every mRID: what a stopped step left half made is made again).
    const sorvine::WriteResult whole = writer.to_xml_for_profile("EQ");
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, *sorvine::DatasetWriter(ds).to_xml_for_profile("EQ"));
    EXPECT_EQ(whole->substr(whole->size() - 11), "</rdf:RDF>\n");
}

// The stop comes from another thread while the render is under way: the render ends with Stopped
// at the next stop point, and no part after it reaches the sink. The head is handed over before
// any chunk is rendered: a stop asked for then is seen by every chunk, on every thread. With one
// thread, the chunks are rendered and handed over one after another: a stop asked for when the
// first chunk is handed over is seen at the second chunk's first stop point.
TEST(WriterStop, AStopFromAnotherThreadEndsARenderUnderWay) {
    const pelmost::CimDataset ds = many_base_voltages();
    const sorvine::DatasetWriter writer(ds);
    struct Case {
        std::size_t budget;   // threads of the call (0: one per core)
        std::size_t stop_at;  // the part whose hand-over asks for the stop
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}}) {
        SCOPED_TRACE(c.budget);
        runtime::Call call(c.budget);
        std::size_t handed = 0;
        const auto sink = [&](std::string&&) {
            if (++handed == c.stop_at) std::thread([&] { call.request_stop(); }).join();
        };
        {
            const runtime::CallScope scope(&call);
            EXPECT_THROW((void)writer.to_xml_parts_for_profile("EQ", true, sink), runtime::Stopped);
        }
        EXPECT_EQ(handed, c.stop_at);
    }
}

}  // namespace
