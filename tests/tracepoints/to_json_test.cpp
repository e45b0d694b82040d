// Rendering records as JSON: exact call sequences and texts for chosen
// records, then every event's record rendered through a printf-conforming
// stream, parsed as JSON and compared with the decoded values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "castrelay.to_json.h"
#include "castrelay.types.h"
#include "castrelay_catalogue.h"
#include "catalogue_payload.h"
#include "counting_allocator.h"
#include "occurrence.h"
#include "record_facts.h"
#include "recording_stream.h"

namespace {

using Call = RecordingStream::Call;
using Calls = std::vector<Call>;
using Json = nlohmann::ordered_json;

// Punctuation and keys reach the stream as the format itself, with no conversion in it, so the
// recorded format and the resulting text are equal.
Call piece(const char* text) { return {text, text}; }
Call value(const char* format, const char* text) { return {format, text}; }

// Runs render against a new stream and returns what was recorded, call by call. text_of does the
// same for the joined text, for tests in which the split into calls does not matter.
template <typename Render>
Calls calls_of(Render render) {
    RecordingStream stream;
    render(stream.get());
    return stream.calls();
}

template <typename Render>
std::string text_of(Render render) {
    RecordingStream stream;
    render(stream.get());
    return stream.text();
}

// An object of n plain members takes 3n + 1 calls: two braces, n keys, n values and n - 1
// separators. Two members make 7, and the single-member objects in the next test make 4.
TEST(RenderCalls, TimeIsSevenCalls) {
    const CastrelayTime_t r = {7, -5};
    EXPECT_EQ(calls_of([&](const OutputStream_t* out) { ev_castrelay_media_channel_seek_to_json(&r, out); }),
              (Calls{piece("{"), piece("\"session_id\": "), value("%u", "7"), piece(", "),
                     piece("\"time\": "), value("%li", "-5"), piece("}")}));
}

TEST(RenderCalls, SingleMemberObjectsHaveNoSeparator) {
    const CastrelaySessionId_t id = {7};
    EXPECT_EQ(calls_of([&](const OutputStream_t* out) { ev_castrelay_media_channel_play_to_json(&id, out); }),
              (Calls{piece("{"), piece("\"session_id\": "), value("%u", "7"), piece("}")}));
    // The largest 32-bit value tells "%u" from a signed conversion, which would print -1.
    const CastrelayAudioSinkDroppedSamples_t dropped = {4294967295u};
    EXPECT_EQ(calls_of([&](const OutputStream_t* out) {
                  ev_castrelay_audio_sink_dropped_samples_to_json(&dropped, out);
              }),
              (Calls{piece("{"), piece("\"dropped_samples_per_channel\": "), value("%u", "4294967295"),
                     piece("}")}));
}

// The url is an object nested in the record, with its size written before its data. Without bytes
// there are 14 calls; n bytes add n values and n - 1 separators, so two bytes make 17.
TEST(RenderCalls, UrlBytesAreNumbers) {
    uint8_t url[] = {104, 105};
    const CastrelayMediaItem_t r = {3, {2, url}};
    EXPECT_EQ(
        calls_of([&](const OutputStream_t* out) { ev_castrelay_media_channel_load_media_to_json(&r, out); }),
        (Calls{piece("{"), piece("\"session_id\": "), value("%u", "3"), piece(", "), piece("\"url\": "),
               piece("{"), piece("\"size\": "), value("%u", "2"), piece(", "), piece("\"data\": "),
               piece("["), value("%hhu", "104"), piece(", "), value("%hhu", "105"), piece("]"), piece("}"),
               piece("}")}));
}

TEST(RenderCalls, EmptyUrlIsAnEmptyArrayWhoseDataIsNeverRead) {
    // The data pointer is null, so a renderer that read even one byte before looking at the size
    // would crash here.
    const CastrelayMediaItem_t r = {3, {0, nullptr}};
    RecordingStream stream;
    ev_castrelay_media_channel_load_media_to_json(&r, stream.get());
    EXPECT_EQ(stream.text(), R"({"session_id": 3, "url": {"size": 0, "data": []}})");
    EXPECT_EQ(stream.calls().size(), 14u);
}

TEST(RenderCalls, LongestUrlSeparatesEveryTwoBytes) {
    std::vector<uint8_t> bytes(65535);
    // The factor 7 is odd, so the low byte runs through all 256 values before it repeats; index 37
    // gives 259, stored as 3. One-, two- and three-digit numbers therefore all occur.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    const CastrelayMediaItem_t r = {1, {65535, bytes.data()}};
    RecordingStream stream;
    ev_castrelay_media_channel_load_media_to_json(&r, stream.get());
    // n bytes take 2n + 13 calls, which is 131083 here: 14 for the empty url, n values and n - 1
    // separators.
    EXPECT_EQ(stream.calls().size(), 2u * 65535 + 13);
    const Json j = Json::parse(stream.text());
    ASSERT_EQ(j["url"]["data"].size(), 65535u);
    // ASSERT rather than EXPECT, so that a shifted array reports its first wrong byte and not tens
    // of thousands.
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(j["url"]["data"][i], bytes[i]) << i;
}

// Values as a printf-conforming stream writes them, compared whole.
TEST(RenderText, ValuesKeepTheirTypes) {
    uint8_t url[] = {200, 0, 34};
    const CastrelayDmaBuffer_t dma = {4294967295u, std::numeric_limits<uint64_t>::max()};
    // A 16-bit -1 that lost its sign on the way to the stream would show as 65535.
    const CastrelayStreamSelection_t selection = {1, -1, 32767};
    // 65535 would turn into -1 if the 16-bit field were sign-extended. The 2 in can_decode shows
    // that the byte is written as a number and not reduced to 0 or 1.
    const CastrelayVideoDecoderUpdateBegin_t begin = {1, 65535, 4294967295u, 2};
    const CastrelayAudioConfig_t config = {1, 2, 3, -1, -2};
    // Signed and unsigned members alternate, with the unsigned ones at their largest, so a
    // conversion of the wrong signedness shows as a changed number.
    const CastrelayAudioSinkInfo_t info = {-1, 2, -3, 4, 18446744073709551615u, -5, 4294967295u};
    const CastrelayMediaItem_t item = {3, {3, url}};
    const struct {
        const char* what;
        std::string text;
        const char* expected;
    } cases[] = {
        {"u32 and u64 at their largest", text_of([&](const OutputStream_t* out) {
             ev_castrelay_video_decoder_frame_returned_to_json(&dma, out);
         }),
         R"({"session_id": 4294967295, "physical_address": 18446744073709551615})"},
        {"i16 sign-extended", text_of([&](const OutputStream_t* out) {
             ev_castrelay_media_demuxer_select_streams_to_json(&selection, out);
         }),
         R"({"session_id": 1, "audio_index": -1, "video_index": 32767})"},
        {"u16 and u8 zero-extended", text_of([&](const OutputStream_t* out) {
             ev_castrelay_video_decoder_update_begin_to_json(&begin, out);
         }),
         R"({"session_id": 1, "decoder_state": 65535, "queue_size": 4294967295, "can_decode": 2})"},
        {"signed sample rate",
         text_of([&](const OutputStream_t* out) { ev_castrelay_audio_config_changed_to_json(&config, out); }),
         R"({"session_id": 1, "codec_type": 2, "config_blob_size": 3, "sample_rate": -1, "channel_count": -2})"},
        {"unsigned playback delay",
         text_of([&](const OutputStream_t* out) { ev_castrelay_audio_sink_info_to_json(&info, out); }),
         R"({"alsa_avail": -1, "alsa_delay": 2, "alsa_time_ns": -3, "alsa_trigger_time": 4, )"
         R"("total_written_frames": 18446744073709551615, "drift_correction_frames": -5, )"
         R"("playback_delay_us": 4294967295})"},
        {"url bytes as numbers, a NUL among them", text_of([&](const OutputStream_t* out) {
             ev_castrelay_media_channel_load_media_to_json(&item, out);
         }),
         R"({"session_id": 3, "url": {"size": 3, "data": [200, 0, 34]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text, c.expected);
    }
}

// "%g" keeps six significant digits and changes to an exponent for very large or small values, so
// a third becomes 0.333333 and 1.0e-7f becomes 1e-07. JSON has no literal for infinity or NaN;
// those rows pin the bare words printf writes, which is why this test compares text and does not
// parse it.
TEST(RenderText, FloatsGoThroughG) {
    const struct {
        float volume;
        const char* expected;
    } cases[] = {
        {0.5f, R"({"session_id": 2, "volume": 0.5})"},
        {3.0e10f, R"({"session_id": 2, "volume": 3e+10})"},
        {1.0e-7f, R"({"session_id": 2, "volume": 1e-07})"},
        {1.0f / 3.0f, R"({"session_id": 2, "volume": 0.333333})"},
        {std::numeric_limits<float>::infinity(), R"({"session_id": 2, "volume": inf})"},
        {-std::numeric_limits<float>::infinity(), R"({"session_id": 2, "volume": -inf})"},
        {std::numeric_limits<float>::quiet_NaN(), R"({"session_id": 2, "volume": nan})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const CastrelayVolume_t r = {2, c.volume};
        EXPECT_EQ(
            text_of([&](const OutputStream_t* out) { ev_castrelay_audio_volume_changed_to_json(&r, out); }),
            c.expected);
    }
}

// The conversion each field's type is written with.
const char* conversion(catalogue::Kind kind) {
    switch (kind) {
        case catalogue::Kind::kU8:
        case catalogue::Kind::kU16:
        // The narrow types share the conversion of the 32-bit ones, because an argument passed
        // through an ellipsis is promoted to int first. Bytes of a url are not covered here;
        // expected_conversions adds their "%hhu" itself.
        case catalogue::Kind::kU32:
            return "%u";
        case catalogue::Kind::kI16:
        case catalogue::Kind::kI32:
            return "%i";
        case catalogue::Kind::kU64:
            return "%lu";
        case catalogue::Kind::kI64:
            return "%li";
        case catalogue::Kind::kF32:
            return "%g";
        // A composite field has no conversion of its own: expected_conversions descends into a
        // field with a nested record instead of asking here.
        case catalogue::Kind::kRecord:
        case catalogue::Kind::kBytes:
            break;
    }
    return nullptr;
}

// The conversions of the record's value calls, in order.
void expected_conversions(const catalogue::Record& r, const void* base, std::vector<std::string>& out) {
    // The number of conversions depends on the decoded data: one "%u" for the size, then one
    // "%hhu" per byte, so three bytes give four entries.
    if (r.is_bytes()) {
        CastrelayBytes_t bytes;
        // Copied out instead of cast, so that nothing is assumed about the alignment of base.
        std::memcpy(&bytes, base, sizeof bytes);
        out.push_back("%u");
        out.insert(out.end(), bytes.size, "%hhu");
        return;
    }
    for (const catalogue::Field& f : r.fields) {
        if (f.nested != nullptr) {
            // Descends at the field's place in the list, which keeps the order of the writes. For
            // a session id followed by a three-byte url the result is "%u", "%u" and three times
            // "%hhu". The offset is relative to the enclosing record, so it is added to that
            // record's base.
            expected_conversions(*f.nested, static_cast<const uint8_t*>(base) + f.offset, out);
        } else {
            out.push_back(conversion(f.kind));
        }
    }
}

// The object j against the record at base, member by member in field order.
void expect_object(const catalogue::Record& r, const void* base, const Json& j) {
    // A failed ASSERT leaves this call alone; an enclosing expect_object goes on with its next
    // member.
    ASSERT_TRUE(j.is_object()) << j.dump();
    if (r.is_bytes()) {
        CastrelayBytes_t bytes;
        std::memcpy(&bytes, base, sizeof bytes);
        ASSERT_EQ(j.size(), 2u);
        // Json is the ordered variant, which keeps members in the order of the text, so the first
        // key tells whether size was written before data.
        EXPECT_EQ(j.begin().key(), "size");
        EXPECT_EQ(j["size"], bytes.size);
        ASSERT_TRUE(j["data"].is_array());
        ASSERT_EQ(j["data"].size(), bytes.size);
        for (size_t i = 0; i < bytes.size; ++i) EXPECT_EQ(j["data"][i], bytes.data[i]);
        return;
    }
    // Has to come before the loop, which takes one field per member and would otherwise index past
    // the end of fields.
    ASSERT_EQ(j.size(), r.fields.size()) << j.dump();
    size_t i = 0;
    for (const auto& member : j.items()) {
        // Members are paired with fields by position and not looked up by name, so two swapped
        // members fail the key comparison.
        const catalogue::Field& f = r.fields[i++];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(member.key(), f.name);
        const Json& v = member.value();
        if (f.nested != nullptr) {
            expect_object(*f.nested, static_cast<const uint8_t*>(base) + f.offset, v);
        } else if (f.kind == catalogue::Kind::kF32) {
            // The value a printf-conforming stream makes of "%g".
            char text[32];
            // The text holds six significant digits, so the parsed number is in general not the
            // float itself: a third comes back as 0.333333. The expected value therefore takes the
            // same way through "%g" and strtod.
            std::snprintf(text, sizeof text, "%g", static_cast<double>(catalogue::float_value(f, base)));
            // The parser takes a number without point or exponent for an integer, so this holds
            // only while the encoded float has a "%g" text with one of them; 3 would fail where
            // 0.5 passes.
            ASSERT_TRUE(v.is_number_float());
            EXPECT_EQ(v.get<double>(), std::strtod(text, nullptr));
        } else if (catalogue::is_unsigned(f.kind)) {
            // The parser stores a non-negative integer as unsigned and a negative one as signed.
            // An unsigned field must therefore arrive as unsigned, while the signed branch below
            // accepts both.
            ASSERT_TRUE(v.is_number_unsigned()) << v.dump();
            EXPECT_EQ(v.get<uint64_t>(), catalogue::unsigned_value(f, base));
        } else {
            ASSERT_TRUE(v.is_number_integer()) << v.dump();
            EXPECT_EQ(v.get<int64_t>(), catalogue::signed_value(f, base));
        }
    }
}

// A stream that, after its first call, points its record at a second stream:
// every later call must go there.
struct SwitchingStream {
    // The record holds the address of the object it is part of, so a SwitchingStream must stay
    // where it was constructed; a copy would still write to the original.
    OutputStream_t stream{this, &SwitchingStream::write, nullptr, nullptr};
    RecordingStream first, second;

    static void write(void* self, const char* format, ...) QM_PRINTF_LIKE(2, 3) {
        SwitchingStream* s = static_cast<SwitchingStream*>(self);
        va_list args;
        va_start(args, format);
        s->first.record(format, args);
        va_end(args);
        // Both members change together, because RecordingStream::write expects self to be a
        // RecordingStream. A renderer that had saved the two before its first call would keep
        // coming back here and leave more than one call in first.
        s->stream.self = &s->second;
        s->stream.write = &RecordingStream::write;
    }
};

// Runs once per catalogue event. SetUp encodes a payload for the event's record type, wraps it in
// an Occurrence and decodes it, so the tests render a record that came through the registered
// decoder. record_ belongs to the fixture and goes back through the same descriptor and allocator
// that produced it.
class EveryEvent : public testing::TestWithParam<catalogue::Event> {
  protected:
    void SetUp() override {
        payload_ = catalogue::encode(*GetParam().record, kUrl);
        occurrence_ = std::make_unique<Occurrence>(GetParam().name, payload_);
        record_ = occurrence_->decode(alloc_.get());
        ASSERT_NE(record_, nullptr);
    }
    void TearDown() override {
        // TearDown runs even if SetUp ended early, perhaps before there was an occurrence to ask
        // for its descriptor.
        if (occurrence_) occurrence_->descriptor()->free_data(record_, alloc_.get());
    }

    // The last byte is above 127, so treating the bytes as signed characters would print -56
    // instead of 200.
    static constexpr uint8_t kUrl[] = {104, 105, 200};
    CountingAllocator alloc_;
    std::vector<uint8_t> payload_;
    std::unique_ptr<Occurrence> occurrence_;
    void* record_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryEvent, testing::ValuesIn(catalogue::kEvents),
                         [](const testing::TestParamInfo<catalogue::Event>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // prefix with its slashes is cut off: "/castrelay/audio_flush"
                             // becomes "audio_flush".
                             return std::string(info.param.name + std::strlen("/castrelay/"));
                         });

TEST_P(EveryEvent, DescriptorRendersTheDecodedRecordAsJson) {
    const catalogue::Record& r = *GetParam().record;
    EXPECT_EQ(occurrence_->descriptor()->to_json, GetParam().to_json);
    RecordingStream stream;
    occurrence_->descriptor()->to_json(record_, stream.get());

    const RecordFacts* facts = facts_of(r.type_name);
    ASSERT_NE(facts, nullptr) << "no facts in record_facts.h: see AddingAnEvent";
    // The payload is longer than the record's fixed part just when url bytes were encoded, so the
    // expected call count needs no list of the records that have a url.
    const bool has_url = payload_.size() > facts->payload_bytes;
    EXPECT_EQ(stream.calls().size(), calls_with_url(*facts, has_url ? std::size(kUrl) : 0));

    std::vector<std::string> conversions, expected;
    for (const Call& c : stream.calls()) {
        // Keys and punctuation contain no percent sign, so this keeps the value calls and drops
        // the rest.
        if (c.format.find('%') != std::string::npos) conversions.push_back(c.format);
    }
    expected_conversions(r, record_, expected);
    EXPECT_EQ(conversions, expected);

    SCOPED_TRACE(stream.text());
    // parse throws on text that is not JSON, so the test also fails on a missing brace or
    // separator that the value checks could not see.
    expect_object(r, record_, Json::parse(stream.text()));
}

// The plain form is the reference for the other two. Formats are compared as well as texts, so a
// form that prints the same digits through another conversion fails.
TEST_P(EveryEvent, AllThreeFormsMakeTheSameCalls) {
    RecordingStream plain, typed, flat;
    GetParam().to_json(record_, plain.get());
    GetParam().to_json_struct(record_, typed.get());
    GetParam().to_json_flat(record_, flat.get());
    EXPECT_EQ(typed.calls(), plain.calls());
    EXPECT_EQ(flat.calls(), plain.calls());
}

TEST_P(EveryEvent, TakesSelfAndWriteFromTheStreamForEveryCall) {
    RecordingStream plain;
    GetParam().to_json(record_, plain.get());
    SwitchingStream switching;
    GetParam().to_json(record_, &switching.stream);
    // Exactly one call may reach the first stream: the one during which the record was changed.
    ASSERT_EQ(switching.first.calls().size(), 1u);
    // Joined in order, the two parts must give the undivided sequence, so no call was lost or
    // repeated at the switch.
    Calls all = switching.first.calls();
    all.insert(all.end(), switching.second.calls().begin(), switching.second.calls().end());
    EXPECT_EQ(all, plain.calls());
}

}  // namespace
