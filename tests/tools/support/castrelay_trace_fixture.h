// A fixture for tests that build a small castrelay trace in memory and
// convert it with the plug-in and the castrelay timeline description, both
// loaded once for the suite.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "castrelay-tracegen/trace_builder.h"
#include "qm-json/engine/plugin_set.h"
#include "qm-json/records/timeline_rules.h"
#include "trace_file/trace_writer.h"

namespace qm::json {

class CastrelayTraceFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        plugins_ = new engine::PluginSet;
        ASSERT_TRUE(plugins_->load(QM_TEST_PLUGIN)) << plugins_->error();
        rules_ = new records::TimelineRules;
        std::string error;
        ASSERT_TRUE(rules_->load(QM_TIMELINE_JSON, &error)) << error;
    }
    static void TearDownTestSuite() {
        delete plugins_;
        delete rules_;
        plugins_ = nullptr;
        rules_ = nullptr;
    }

    void SetUp() override { writer_.write_header(); }

    static inline engine::PluginSet* plugins_ = nullptr;
    static inline records::TimelineRules* rules_ = nullptr;
    trace::TraceWriter writer_;
    castrelay::tracegen::TraceBuilder b_{writer_};
};

}  // namespace qm::json
