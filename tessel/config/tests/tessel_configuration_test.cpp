// The user configuration: defaults, limits and its "tessel.json" form.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tessel_configuration_json.h"
#include "tessel_user_configuration.h"

using namespace Tessel;
using UC = UserConfiguration;

namespace {

// `errors` is the text that the read printed on standard error.
struct ReadResult {
  bool ok;
  UC configuration;
  std::string errors;
};

// Reads `text` into a configuration whose fields all differ from the
// defaults, so that a field left untouched would show.
ReadResult readText(const std::string& text) {
  UC c;
  c.graphicsAPI = UC::GraphicsAPI::D3D12;
  c.filtering = UC::Filtering::Nearest;
  c.refreshRateTarget = 144;
  c.developerMode = true;
  std::istringstream in(text);
  // Capturing has to start before the read and is ended by GetCapturedStderr in the return
  // statement, so each call sees only its own messages.
  testing::internal::CaptureStderr();
  const bool ok = ConfigurationJSON::read(c, in);
  return {ok, c, testing::internal::GetCapturedStderr()};
}

// Compares the written texts, which covers every key that to_json emits without needing a
// comparison operator on the structure. A mismatch also shows the differing lines.
void expectDefaults(const UC& c) {
  std::ostringstream a, b;
  ConfigurationJSON::write(c, a);
  ConfigurationJSON::write(UC(), b);
  EXPECT_EQ(a.str(), b.str());
}

// Fixes the exact bytes of the file, including sorted keys and the final newline. The aspect
// targets show the digits of 16/9 in single precision widened to double, and resolutionMultiplier
// prints as 2.0 because the field is a double.
const char* const DefaultText = R"({
    "configuration": {
        "antialiasing": "None",
        "aspectRatio": "Original",
        "aspectTarget": 1.7777777910232544,
        "developerMode": false,
        "displayBuffering": 0,
        "downsampleMultiplier": 1,
        "extAspectRatio": "Original",
        "extAspectTarget": 1.7777777910232544,
        "filtering": "AntiAliasedPixelScaling",
        "graphicsAPI": "Automatic",
        "hardwareResolve": "Automatic",
        "idleWorkActive": true,
        "internalColorFormat": "Automatic",
        "presentWait": "Automatic",
        "refreshRate": "Original",
        "refreshRateTarget": 60,
        "resolution": "WindowIntegerScale",
        "resolutionMultiplier": 2.0,
        "threePointFiltering": true,
        "upscale2D": "ScaledOnly"
    }
}
)";

TEST(TesselConfiguration, DefaultsAndTheirFileText) {
  const UC c;
  EXPECT_EQ(c.aspectTarget, 1.7777777910232544);
  std::ostringstream out;
  EXPECT_TRUE(ConfigurationJSON::write(c, out));
  EXPECT_EQ(out.str(), DefaultText);

  // These two structures have no JSON form, so their defaults are checked directly.
  const EmulatorConfiguration e;
  EXPECT_TRUE(e.postBlendNoise && !e.postBlendNoiseNegative && e.renderToRAM && e.copyWithGPU);
  const EnhancementConfiguration h;
  EXPECT_EQ(h.presentationMode, EnhancementConfiguration::PresentationMode::SkipBuffering);
  EXPECT_TRUE(h.reinterpretationFixULS && h.removeBlackBorders && h.fixRectLRWithScissor && h.fixBilerpMismatch &&
              h.framebufferFastPath);
  EXPECT_FALSE(h.forceBranch || h.scaleLOD);
}

TEST(TesselConfiguration, RoundTrips) {
  // Every field is given a value other than its default, so a key that from_json skipped or
  // spelled differently would come back as the default and change the second text.
  UC c;
  c.graphicsAPI = UC::GraphicsAPI::Vulkan;
  c.resolution = UC::Resolution::Manual;
  c.displayBuffering = 1;
  c.antialiasing = UC::Antialiasing::MSAA4X;
  c.resolutionMultiplier = 3.3;
  c.downsampleMultiplier = 4;
  c.filtering = UC::Filtering::Linear;
  c.aspectRatio = UC::AspectRatio::Expand;
  c.aspectTarget = 2.3333333;
  c.extAspectRatio = UC::AspectRatio::Manual;
  c.extAspectTarget = 0.5;
  c.upscale2D = UC::Upscale2D::All;
  c.threePointFiltering = false;
  c.refreshRate = UC::RefreshRate::Display;
  c.refreshRateTarget = 144;
  c.internalColorFormat = UC::InternalColorFormat::High;
  c.hardwareResolve = UC::HardwareResolve::Disabled;
  c.presentWait = UC::PresentWait::Enabled;
  c.idleWorkActive = false;
  c.developerMode = true;
  for (const UC& original : {UC(), c}) {
    std::stringstream file;
    ASSERT_TRUE(ConfigurationJSON::write(original, file));
    UC back;
    // A stale value that the read has to replace, with 60 in the first pass and 144 in the second.
    back.refreshRateTarget = 999;
    ASSERT_TRUE(ConfigurationJSON::read(back, file));
    std::ostringstream a, b;
    ConfigurationJSON::write(original, a);
    ConfigurationJSON::write(back, b);
    EXPECT_EQ(a.str(), b.str());
    // Exact equality is intended: the writer prints enough digits for a double such as 3.3 or
    // 2.3333333 to read back unchanged.
    EXPECT_EQ(back.aspectTarget, original.aspectTarget);
    EXPECT_EQ(back.resolutionMultiplier, original.resolutionMultiplier);
  }
  // A value outside its table is written as the table's first string.
  UC odd;
  // The enumeration has a fixed underlying type, so 7 is a value it can hold even though no
  // enumerator has it.
  odd.filtering = UC::Filtering(7);
  std::ostringstream out;
  ConfigurationJSON::write(odd, out);
  EXPECT_NE(out.str().find(R"("filtering": "Nearest")"), std::string::npos);
}

TEST(TesselConfiguration, FailedReadsLeaveDefaults) {
  struct Case {
    const char* text;
    const char* error;  // expected start of the exception text
  };
  // The numbers come from the library's exceptions: 101 for text that does not parse, 306 for a
  // value that should have been an object, 302 for a field of the wrong type. The messages are
  // part of the expectation, so a change of wording in the library would show here.
  const Case cases[] = {
      {"", "[json.exception.parse_error.101]"},
      {"[]", "[json.exception.type_error.306] cannot use value() with array"},
      {"5", "[json.exception.type_error.306] cannot use value() with number"},
      {R"({"configuration": 5})", "[json.exception.type_error.306] cannot use value() with number"},
      {R"({"configuration": []})", "[json.exception.type_error.306] cannot use value() with array"},
      // Fields read before the bad one are reset too.
      {R"({"configuration": {"graphicsAPI": "Vulkan", "threePointFiltering": 1}})",
       "[json.exception.type_error.302] type must be boolean, but is number"},
      {R"({"configuration": {"refreshRateTarget": "60"}})",
       "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"configuration": {"aspectTarget": null}})",
       "[json.exception.type_error.302] type must be number, but is null"},
      {"// a comment\n{}", "[json.exception.parse_error.101]"},
      {R"({"configuration": {)", "[json.exception.parse_error.101]"},
  };
  for (const Case& c : cases) {
    const ReadResult r = readText(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    const std::string prefix = std::string("JSON parsing error: ") + c.error;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The rest of the library's message is left open.
    EXPECT_EQ(r.errors.rfind(prefix, 0), 0u) << c.text << "\n" << r.errors;
    // One newline means one line, so the exception text itself must not contain a line break.
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    // In the "Vulkan" case graphicsAPI has been stored by the time threePointFiltering throws.
    // Getting the defaults back shows that the catch block resets the whole structure.
    expectDefaults(r.configuration);
  }
}

TEST(TesselConfiguration, ReadsEachKeyOrItsDefault) {
  // All four succeed for different reasons: no "configuration" key in the first two, an empty
  // settings object in the third, and a parser that stops after the first value in the last.
  for (const char* text : {"{}", R"({"other": 1})", R"({"configuration": {}})", "{} trailing text is not read"}) {
    const ReadResult r = readText(text);
    EXPECT_TRUE(r.ok) << text;
    EXPECT_EQ(r.errors, "");
    expectDefaults(r.configuration);
  }
  // Keys that are missing take the built-in default, not the previous value.
  const ReadResult r = readText(R"({"configuration": {"filtering": "Linear", "unknown": 3}})");
  // The key "unknown" is ignored, because from_json looks up only the names it knows.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.configuration.filtering, UC::Filtering::Linear);
  EXPECT_EQ(r.configuration.graphicsAPI, UC::GraphicsAPI::Automatic);
  // readText put 144 here and true in developerMode before the read, so 60 and false can only come
  // from the defaults.
  EXPECT_EQ(r.configuration.refreshRateTarget, 60);
  EXPECT_FALSE(r.configuration.developerMode);
}

TEST(TesselConfiguration, EnumerationStringsAreExact) {
  struct Case {
    const char* value;
    UC::GraphicsAPI api;
  };
  // "vulkan", 1 and null match no string in the table and give its first entry, D3D12. The number
  // 1 is not taken as the enumerator with value 1, which would be Vulkan.
  const Case cases[] = {{R"("Vulkan")", UC::GraphicsAPI::Vulkan},    {R"("vulkan")", UC::GraphicsAPI::D3D12},
                        {"1", UC::GraphicsAPI::D3D12},               {R"("Metal")", UC::GraphicsAPI::Metal},
                        {R"("Automatic")", UC::GraphicsAPI::Automatic}, {"null", UC::GraphicsAPI::D3D12},
                        {R"("D3D12")", UC::GraphicsAPI::D3D12}};
  for (const Case& c : cases) {
    const ReadResult r = readText(std::string(R"({"configuration": {"graphicsAPI": )") + c.value + "}}");
    // An unknown enumeration value is not an error, so the read still reports success.
    EXPECT_TRUE(r.ok) << c.value;
    EXPECT_EQ(r.configuration.graphicsAPI, c.api) << c.value;
  }
  const ReadResult r = readText(R"({"configuration": {"presentWait": "Enabled", "upscale2D": "all"}})");
  EXPECT_EQ(r.configuration.presentWait, UC::PresentWait::Enabled);
  // "all" differs from "All" in case and yields the first table entry, Original, not the field's
  // default, ScaledOnly.
  EXPECT_EQ(r.configuration.upscale2D, UC::Upscale2D::Original);
}

TEST(TesselConfiguration, NumbersThenValidation) {
  struct Case {
    const char* json;
    int32_t downsample, refresh, buffering;
    double multiplier;
  };
  // Each row sets one key, and the other columns keep the defaults 1, 60, 0 and 2.0. The results
  // combine two steps: 1e300 first saturates to 2147483647 on reading and is then clamped to 1000.
  // The row with 18446744073709551615 also expects 1000; a signed conversion would have made it -1
  // and ended at 10.
  const Case cases[] = {
      {R"("resolutionMultiplier": 64)", 1, 60, 0, 32.0},
      {R"("resolutionMultiplier": -1.5)", 1, 60, 0, 0.0},
      {R"("refreshRateTarget": 5)", 1, 10, 0, 2.0},
      {R"("refreshRateTarget": 75.9)", 1, 75, 0, 2.0},
      {R"("refreshRateTarget": 1e300)", 1, 1000, 0, 2.0},
      {R"("refreshRateTarget": -1e300)", 1, 10, 0, 2.0},
      {R"("refreshRateTarget": 18446744073709551615)", 1, 1000, 0, 2.0},
      {R"("downsampleMultiplier": 0)", 1, 60, 0, 2.0},
      {R"("downsampleMultiplier": 33)", 32, 60, 0, 2.0},
      {R"("displayBuffering": 4294967297)", 1, 60, 1, 2.0},
      {R"("displayBuffering": -4294967297)", 1, 60, 0, 2.0},
  };
  for (const Case& c : cases) {
    // Not const, since validate() works in place on the configuration that was read.
    ReadResult r = readText(std::string(R"({"configuration": {)") + c.json + "}}");
    EXPECT_TRUE(r.ok) << c.json;
    r.configuration.validate();
    EXPECT_EQ(r.configuration.downsampleMultiplier, c.downsample) << c.json;
    EXPECT_EQ(r.configuration.refreshRateTarget, c.refresh) << c.json;
    EXPECT_EQ(r.configuration.displayBuffering, c.buffering) << c.json;
    EXPECT_EQ(r.configuration.resolutionMultiplier, c.multiplier) << c.json;
  }
  const ReadResult unclamped = readText(R"({"configuration": {"resolutionMultiplier": 64}})");
  // Without validate() the value stays above the limit of 32, which shows that reading and
  // clamping are separate steps.
  EXPECT_EQ(unclamped.configuration.resolutionMultiplier, 64.0);
}

TEST(TesselConfiguration, ValidateClampsEveryField) {
  UC c;
  // The values lie on both sides of the ranges. Negative ones have to land on the enumerator 0 and
  // large ones on the last, as with 4 for antialiasing, which becomes 3, MSAA8X.
  c.graphicsAPI = UC::GraphicsAPI(-4);
  c.resolution = UC::Resolution(9);
  c.antialiasing = UC::Antialiasing(4);
  c.filtering = UC::Filtering(-1);
  c.aspectRatio = UC::AspectRatio(3);
  c.extAspectRatio = UC::AspectRatio(-3);
  c.upscale2D = UC::Upscale2D(100);
  c.refreshRate = UC::RefreshRate(3);
  c.internalColorFormat = UC::InternalColorFormat(-2);
  c.hardwareResolve = UC::HardwareResolve(5);
  c.presentWait = UC::PresentWait(3);
  // Below the lower limit, which is a widened float. The expected value is therefore
  // 0.10000000149011612, and 0.1 would not compare equal.
  c.aspectTarget = 0.05;
  c.extAspectTarget = 1000.0;
  c.validate();
  EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::D3D12);
  EXPECT_EQ(c.resolution, UC::Resolution::Manual);
  EXPECT_EQ(c.antialiasing, UC::Antialiasing::MSAA8X);
  EXPECT_EQ(c.filtering, UC::Filtering::Nearest);
  EXPECT_EQ(c.aspectRatio, UC::AspectRatio::Manual);
  EXPECT_EQ(c.extAspectRatio, UC::AspectRatio::Original);
  EXPECT_EQ(c.upscale2D, UC::Upscale2D::All);
  EXPECT_EQ(c.refreshRate, UC::RefreshRate::Manual);
  EXPECT_EQ(c.internalColorFormat, UC::InternalColorFormat::Standard);
  EXPECT_EQ(c.hardwareResolve, UC::HardwareResolve::Automatic);
  EXPECT_EQ(c.presentWait, UC::PresentWait::Automatic);
  EXPECT_EQ(c.aspectTarget, 0.10000000149011612);
  EXPECT_EQ(c.extAspectTarget, 100.0);

  // Metal survives the read and is replaced by validation; so is a value
  // above the table that clamps to Metal's neighbour.
  ReadResult metal = readText(R"({"configuration": {"graphicsAPI": "Metal"}})");
  // Reading keeps Metal because it has a table entry; only validate() replaces it.
  EXPECT_EQ(metal.configuration.graphicsAPI, UC::GraphicsAPI::Metal);
  metal.configuration.validate();
  EXPECT_EQ(metal.configuration.graphicsAPI, UC::GraphicsAPI::Automatic);
  UC big;
  // 7 is clamped to 3, which is Automatic already, so the Metal replacement has nothing to do.
  big.graphicsAPI = UC::GraphicsAPI(7);
  big.validate();
  EXPECT_EQ(big.graphicsAPI, UC::GraphicsAPI::Automatic);
}

TEST(TesselConfiguration, SampleCountsAndGraphicsAPIs) {
  // Indexed by the enumerator's value, so the order has to follow the enumeration: None, MSAA2X,
  // MSAA4X, MSAA8X.
  const uint32_t counts[] = {1, 2, 4, 8};
  for (int32_t a = 0; a < 4; ++a) EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing(a)), counts[a]);
  // The count function does not clamp: 7 gives one sample here, whereas validate() would first
  // turn it into MSAA8X, with eight.
  EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing(7)), 1u);
  EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing(-1)), 1u);
  UC c;
  c.antialiasing = UC::Antialiasing::MSAA4X;
  EXPECT_EQ(c.msaaSampleCount(), 4u);

  EXPECT_FALSE(UC::isGraphicsAPISupported(UC::GraphicsAPI::Metal));
  EXPECT_TRUE(UC::isGraphicsAPISupported(UC::GraphicsAPI::Vulkan));
  // The check compares with Metal alone, so a value without an enumerator passes too.
  EXPECT_TRUE(UC::isGraphicsAPISupported(UC::GraphicsAPI(9)));
  EXPECT_EQ(UC::resolveGraphicsAPI(UC::GraphicsAPI::Vulkan), UC::GraphicsAPI::Vulkan);
  EXPECT_EQ(UC::resolveGraphicsAPI(UC::GraphicsAPI::D3D12), UC::GraphicsAPI::D3D12);
  // Resolving replaces Automatic only. Turning Metal into something else is left to validate().
  EXPECT_EQ(UC::resolveGraphicsAPI(UC::GraphicsAPI::Metal), UC::GraphicsAPI::Metal);
  EXPECT_EQ(UC::resolveGraphicsAPI(UC::GraphicsAPI::Automatic), UC::GraphicsAPI::Vulkan);
  // The second call takes the stored result instead of detecting again, and has to agree with the
  // first.
  EXPECT_EQ(UC::resolveGraphicsAPI(UC::GraphicsAPI::Automatic), UC::GraphicsAPI::Vulkan);
}

}  // namespace
