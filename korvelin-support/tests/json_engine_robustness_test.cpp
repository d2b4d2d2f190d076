// Writer forms through the engine, and reading damaged documents: every
// prefix and a seeded set of byte changes either read or fail with a
// DecodeError, never crash (this runs under the sanitizers).
#include "json_engine_fixture.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {
using namespace fixture;
namespace jt = korvelin::json::testing;

TEST(JsonEngineWriting, EscapesAndNumberForms) {
  jt::expect_round_trip(Measure{1.0, "\t\n\"\\\x1f/\x7f\xc3\xa9\xe4\xb8\xad"},
                        "{\"ratio\":1.0,\"text\":\"\\t\\n\\\"\\\\\\u001f/\x7f\xc3\xa9\xe4\xb8\xad\"}");
  jt::expect_round_trip(Measure{1e-7, "\b\f\r"}, R"({"ratio":1e-7,"text":"\b\f\r"})");
  jt::expect_round_trip(Measure{1.5e20, ""}, R"({"ratio":1.5e20,"text":""})");
  jt::expect_round_trip(Measure{-0.1, ""}, R"({"ratio":-0.1,"text":""})");
  // Not finite: written as null, which no f64 member reads.
  EXPECT_EQ(json::to_text(Measure{std::nan(""), ""}), R"({"ratio":null,"text":""})");
  EXPECT_EQ(json::to_text(Measure{std::numeric_limits<double>::infinity(), ""}), R"({"ratio":null,"text":""})");
  jt::expect_refusals<Measure>({{R"({"ratio":null,"text":""})", "invalid type: null, expected f64"}});
  // Any number reads as a float.
  jt::expect_reads<Measure>({{R"({"ratio":3,"text":""})", Measure{3.0, ""}},
                             {R"({"ratio":-3,"text":""})", Measure{-3.0, ""}}});
}

// The documents and their damage are fixed, so a failure here repeats.
TEST(JsonEngineRobustness, DamagedDocumentsFailCleanly) {
  const std::string documents[] = {
      R"({"target":{"Move":{"from":"a","to":1}},"shape":{"kind":"circle","radius":3,"colour":{"green":null}},)"
      R"("action":["go",{"speed":5}],"payload":{"entries":["a","\u00e9\ud83d\ude00"]}})",
      R"({"name":"n\"","note":null,"level":2,"limit":7,"tags":["a"],"colour":"dark-blue","labels":["x"],)"
      R"("counts":{"a":1},"slots":{"10":"t"},"size":3,"delta":-4})",
      R"({"preferences":{"members":{"codex":{"enabled":true}}},"instance_ids":["a","b"],"retry":["r","w"]})",
      R"({"id":"r","colour":"red","size":3,"x":[{"y":[1.5e3,-0,true,null]}]})",
  };
  constexpr char kBytes[] = "{}[]\",:0123456789-+.eE \\ntfuxa\x01\x7f\xc3\xff";
  std::mt19937 random(20240611);
  std::size_t failures = 0;
  const auto try_all = [&](const std::string& text) {
    const auto outcomes = {
        outcome(json::from_text<Shapes>(text)), outcome(json::from_body<Probe>(text)),
        outcome(json::from_text<Boxed<Settings>>(boxed(text))), outcome(json::from_body<Report>(text)),
        outcome(json::from_text<Boxed<Shapes>>(boxed(text))),
    };
    for (const std::string& o : outcomes) {
      EXPECT_FALSE(o.empty()) << text;
      if (o != kOk) ++failures;
    }
    if (const auto parsed = json::parse_value(text)) {
      (void)json::from_value<Shapes>(*parsed);
      (void)json::from_value<Probe>(*parsed);
      (void)json::from_value<Boxed<Settings>>(*parsed);
    }
  };
  for (const std::string& doc : documents) {
    for (std::size_t n = 0; n <= doc.size(); ++n) try_all(doc.substr(0, n));
    for (int round = 0; round < 400; ++round) {
      std::string damaged = doc;
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int k = 0; k < changes; ++k) {
        damaged[random() % damaged.size()] = kBytes[random() % (sizeof kBytes - 1)];
      }
      try_all(damaged);
    }
  }
  EXPECT_GT(failures, 0u);
}

}  // namespace
