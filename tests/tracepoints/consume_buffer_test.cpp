// Decoding payloads into records. Hand-written fixtures pin the byte positions
// of the layouts that are easiest to get wrong; then every descriptor of the
// catalogue decodes payloads of every length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "castrelay.types.h"
#include "castrelay_catalogue.h"
#include "catalogue_payload.h"
#include "counting_allocator.h"
#include "occurrence.h"
#include "record_facts.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Sizes = std::vector<size_t>;

// Writes value at a byte position of the payload.
template <typename T>
void put(Bytes& payload, size_t pos, T value) {
    // A fatal assertion returns only from this helper, so a write that does not fit is skipped and
    // the calling test goes on, already marked failed. A write may end exactly at the payload's
    // end: position 92 of 93 bytes takes one byte.
    ASSERT_LE(pos + sizeof value, payload.size());
    // The copy avoids a misaligned store, since payload fields follow one another without padding
    // and a 64-bit value may start at 12 or 20. The bytes go in host order.
    std::memcpy(payload.data() + pos, &value, sizeof value);
}

// One decode of a payload under an event name, released at the end.
template <typename Record>
class Decoded {
  public:
    // The allocator is held by reference and used again in the destructor, so it must be declared
    // before this object. The payload is copied into the occurrence, so a temporary will do.
    Decoded(const char* event, const Bytes& payload, CountingAllocator& alloc)
        : occurrence_(event, payload), alloc_(alloc) {
        record_ = static_cast<Record*>(occurrence_.decode(alloc.get()));
    }
    // After an explicit release, or a decode that gave null, this passes null to free_data.
    // ReleasingNullCallsNothing checks for every event that such a call leaves the allocator
    // alone.
    ~Decoded() { release(); }
    void release() {
        occurrence_.descriptor()->free_data(record_, alloc_.get());
        record_ = nullptr;
    }
    const Record* operator->() const { return record_; }
    const Record* get() const { return record_; }

  private:
    Occurrence occurrence_;
    CountingAllocator& alloc_;
    Record* record_;
};

TEST(DecodeFixture, SessionIdIsItsFourBytes) {
    CountingAllocator alloc;
    Decoded<CastrelaySessionId_t> r("/castrelay/network_session_destroyed", {0x07, 0x00, 0x00, 0x00}, alloc);
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(r->session_id, 7u);
    // The braces make a list of one size, not a vector of that length. A single entry means that
    // the record is the only thing allocated.
    EXPECT_EQ(alloc.sizes(), Sizes{sizeof(CastrelaySessionId_t)});
    // Released by hand because the destructor would run only after the live count below had been
    // read.
    r.release();
    EXPECT_EQ(alloc.live(), 0u);
}

// The record is allocated before the payload proves too short, so the decoder has to give it back.
// The freed list holds indexes of allocate calls, so Sizes{0} means that the first block was
// returned, not that nothing was.
TEST(DecodeFixture, ThreeBytesAreTooFewForASessionId) {
    CountingAllocator alloc;
    Decoded<CastrelaySessionId_t> r("/castrelay/network_session_destroyed", {0x07, 0x00, 0x00}, alloc);
    EXPECT_EQ(r.get(), nullptr);
    EXPECT_EQ(alloc.sizes(), Sizes{sizeof(CastrelaySessionId_t)});
    EXPECT_EQ(alloc.freed(), Sizes{0});
}

// A C struct would normally align the 64-bit id to 8, while the payload has it at 4, straight
// after the session id. A decoder copying the struct whole would misplace everything from id on.
// The bytes are little-endian: 01 02 03 04 reads as 0x04030201. The last field, fc ff ff ff, must
// come out as 0xfffffffc and not as -4.
TEST(DecodeFixture, AudioPacketHasNoGapAfterTheSessionId) {
    const Bytes payload = {
        0x01, 0x02, 0x03, 0x04,                          // 0 session_id
        0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // 4 id
        0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,  // 12 rtp_timestamp
        0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // 20 playback_timestamp_us
        0xfc, 0xff, 0xff, 0xff,                          // 28 data_size
    };
    CountingAllocator alloc;
    // This event carries an audio packet, whatever its name suggests.
    Decoded<CastrelayAudioPacket_t> r("/castrelay/media_audio_sink_new_audio_config", payload, alloc);
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(r->session_id, 0x04030201u);
    EXPECT_EQ(r->id, 0x1817161514131211);
    EXPECT_EQ(r->rtp_timestamp, 0x2827262524232221);
    EXPECT_EQ(r->playback_timestamp_us, -8);
    EXPECT_EQ(r->data_size, 0xfffffffcu);
}

// Most fields hold their own byte position, some negated, so a wrong value in a failure tells
// which position was read instead. For example, 68 in push_pos would mean that the decoder was
// eight bytes too far on. The final one-byte field at 92 makes the length 93.
Bytes push_packet_payload() {
    Bytes p(93, 0);
    put<uint64_t>(p, 0, 0x0102030405060708);  // update_index
    put<uint32_t>(p, 8, 0xa1a2a3a4);          // packet.session_id
    put<int64_t>(p, 12, -12);                 // packet.id
    put<int64_t>(p, 20, 20);                  // packet.rtp_timestamp
    put<int64_t>(p, 28, 28);                  // packet.playback_timestamp_us
    put<uint32_t>(p, 36, 36);                 // packet.data_size
    put<int64_t>(p, 40, -40);                 // media_time_us
    put<int64_t>(p, 48, 48);                  // playback_delay_us
    put<uint32_t>(p, 56, 48000);              // sample_rate
    put<int64_t>(p, 60, 60);                  // push_pos
    put<int64_t>(p, 68, 68);                  // push_capacity
    put<uint32_t>(p, 76, 76);                 // packet_offset
    put<uint32_t>(p, 80, 80);                 // count_silence_audio_frames
    put<uint32_t>(p, 84, 84);                 // count_dropped_audio_frames
    put<uint32_t>(p, 88, 88);                 // count_played_audio_frames
    put<uint8_t>(p, 92, 1);                   // packet_consumed
    return p;
}

// The nested packet takes its usual 32 bytes, from 8 up to 40, where media_time_us begins. The
// single allocation checked at the end shows that the packet lives inside the record and has no
// block of its own.
TEST(DecodeFixture, PushPacketNestsThePacketAtEight) {
    CountingAllocator alloc;
    Decoded<CastrelayMediaAudioPushPacket_t> r("/castrelay/media_audio_queue_push_packet",
                                               push_packet_payload(), alloc);
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(r->update_index, 0x0102030405060708u);
    EXPECT_EQ(r->packet.session_id, 0xa1a2a3a4u);
    EXPECT_EQ(r->packet.id, -12);
    EXPECT_EQ(r->packet.rtp_timestamp, 20);
    EXPECT_EQ(r->packet.playback_timestamp_us, 28);
    EXPECT_EQ(r->packet.data_size, 36u);
    EXPECT_EQ(r->media_time_us, -40);
    EXPECT_EQ(r->playback_delay_us, 48);
    EXPECT_EQ(r->sample_rate, 48000u);
    EXPECT_EQ(r->push_pos, 60);
    EXPECT_EQ(r->push_capacity, 68);
    EXPECT_EQ(r->packet_offset, 76u);
    EXPECT_EQ(r->count_silence_audio_frames, 80u);
    EXPECT_EQ(r->count_dropped_audio_frames, 84u);
    EXPECT_EQ(r->count_played_audio_frames, 88u);
    EXPECT_EQ(r->packet_consumed, 1u);
    EXPECT_EQ(alloc.sizes(), Sizes{sizeof(CastrelayMediaAudioPushPacket_t)});
}

// Only the one-byte packet_consumed is missing, so every earlier field could be read and the
// decode must still fail at the very last one.
TEST(DecodeFixture, PushPacketOfNinetyTwoBytesIsTooShort) {
    Bytes payload = push_packet_payload();
    payload.pop_back();
    CountingAllocator alloc;
    Decoded<CastrelayMediaAudioPushPacket_t> r("/castrelay/media_audio_queue_push_packet", payload, alloc);
    EXPECT_EQ(r.get(), nullptr);
    EXPECT_EQ(alloc.freed(), Sizes{0});
}

// The six 16-bit geometry values fill 24 to 35, the floats follow at 36 and 40, and the closing
// byte at 44 makes 45 in all. The crop value 65535 would show as -1 if it were read as signed.
// Both floats are exact in binary, so comparing them with EXPECT_EQ is sound.
TEST(DecodeFixture, VideoFrameNestsItsGeometryBeforeTheFloats) {
    Bytes p(45, 0);
    put<uint32_t>(p, 0, 9);
    put<uint64_t>(p, 4, 0xffeeddccbbaa9988);
    put<uint32_t>(p, 12, 3110400);
    put<int64_t>(p, 16, -16);
    const uint16_t geometry[] = {1920, 1088, 1920, 1080, 7, 65535};
    for (size_t i = 0; i < 6; ++i) put<uint16_t>(p, 24 + 2 * i, geometry[i]);
    put<float>(p, 36, 0.25f);
    put<float>(p, 40, -3.5f);
    // Neither 0 nor 1, so that a decoder turning the flag into a boolean would be caught: the byte
    // has to arrive as 2.
    put<uint8_t>(p, 44, 2);
    CountingAllocator alloc;
    Decoded<CastrelayVideoFrame_t> r("/castrelay/video_stream_frame_displayed", p, alloc);
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(r->session_id, 9u);
    EXPECT_EQ(r->physical_address, 0xffeeddccbbaa9988u);
    EXPECT_EQ(r->data_size, 3110400u);
    EXPECT_EQ(r->timestamp, -16);
    EXPECT_EQ(r->geometry.padded_width, 1920);
    EXPECT_EQ(r->geometry.padded_height, 1088);
    EXPECT_EQ(r->geometry.image_width, 1920);
    EXPECT_EQ(r->geometry.image_height, 1080);
    EXPECT_EQ(r->geometry.crop_left, 7);
    EXPECT_EQ(r->geometry.crop_top, 65535);
    EXPECT_EQ(r->cursor_x, 0.25f);
    EXPECT_EQ(r->cursor_y, -3.5f);
    EXPECT_EQ(r->cursor_enabled, 2u);
}

struct MediaItemCase {
    const char* what;
    Bytes payload;
    size_t fail_call;     // the allocate call that fails, 0 none
    bool null_for_empty;  // allocate(0) gives null
    bool decodes;
    Sizes sizes;  // of the allocate calls; the record's is sizeof(CastrelayMediaItem_t)
    Bytes url;    // when it decodes
    Sizes freed;  // once the decode is over and the record, if any, released

    // GoogleTest finds this through argument-dependent lookup and prints the case's name instead
    // of a dump of its bytes.
    friend void PrintTo(const MediaItemCase& c, std::ostream* os) { *os << c.what; }
};

class MediaItem : public testing::TestWithParam<MediaItemCase> {};

constexpr size_t kItem = sizeof(CastrelayMediaItem_t);

// Each payload is a four-byte session id, a two-byte length, low byte first, and then the url
// bytes. The record is allocate call 0 and the url call 1, so freed {1, 0} means url first, record
// last. In size_past_the_end the length says 5 but three bytes follow: the block of 5 is already
// allocated and both are given back. In size_cut_off half the length is missing, so no url block
// is requested. Null from allocate(0) counts as a failed allocation, even though the url is empty.
INSTANTIATE_TEST_SUITE_P(
    Url, MediaItem,
    testing::Values(
        MediaItemCase{"empty_with_a_block", {3, 0, 0, 0, 0, 0}, 0, false, true, {kItem, 0}, {}, {1, 0}},
        MediaItemCase{"empty_with_null", {3, 0, 0, 0, 0, 0}, 0, true, false, {kItem, 0}, {}, {0}},
        MediaItemCase{"high_bytes_without_nul",
                      {3, 0, 0, 0, 3, 0, 0x80, 0xff, 0xc8},
                      0,
                      false,
                      true,
                      {kItem, 3},
                      {0x80, 0xff, 0xc8},
                      {1, 0}},
        MediaItemCase{
            "size_past_the_end", {3, 0, 0, 0, 5, 0, 'a', 'b', 'c'}, 0, false, false, {kItem, 5}, {}, {1, 0}},
        MediaItemCase{"size_cut_off", {3, 0, 0, 0, 5}, 0, false, false, {kItem}, {}, {0}},
        MediaItemCase{
            "no_memory_for_the_bytes", {3, 0, 0, 0, 1, 0, 'a'}, 2, false, false, {kItem, 1}, {}, {0}},
        MediaItemCase{"no_memory_for_the_record", {3, 0, 0, 0, 1, 0, 'a'}, 1, false, false, {kItem}, {}, {}}),
    [](const testing::TestParamInfo<MediaItemCase>& info) { return info.param.what; });

TEST_P(MediaItem, OwnsExactlyItsUrlBytes) {
    const MediaItemCase& c = GetParam();
    CountingAllocator alloc;
    // Both settings must be in place before r is constructed, because its constructor runs the
    // decode.
    alloc.fail_call(c.fail_call);
    alloc.null_for_empty(c.null_for_empty);
    Decoded<CastrelayMediaItem_t> r("/castrelay/media_channel_load_media", c.payload, alloc);
    EXPECT_EQ(alloc.sizes(), c.sizes);
    if (c.decodes) {
        ASSERT_NE(r.get(), nullptr);
        EXPECT_EQ(r->session_id, 3u);
        EXPECT_EQ(r->url.size, c.url.size());
        // The url must point at the second allocated block, which rules out a pointer into the
        // payload. This also holds for the empty url, whose block has size 0 but is not null.
        EXPECT_EQ(r->url.data, alloc.block(1));
        EXPECT_EQ(Bytes(r->url.data, r->url.data + r->url.size), c.url);
        EXPECT_TRUE(alloc.freed().empty());
        // Released here so that the order of the frees can be checked below, before the destructor
        // runs.
        r.release();
    } else {
        EXPECT_EQ(r.get(), nullptr);
    }
    EXPECT_EQ(alloc.freed(), c.freed);  // the bytes before the record
    EXPECT_EQ(alloc.live(), 0u);
}

// Events whose record is not the one a like-named event carries.
TEST(DecodeFixture, LookalikeEventsCarryTheirOwnRecord) {
    const struct {
        const char* event;
        size_t payload_bytes;
    } cases[] = {
        {"/castrelay/media_audio_sink_new_audio_config", 32},    // an audio packet
        {"/castrelay/media_audio_stream_new_audio_config", 20},  // an audio config
        {"/castrelay/media_player_is_playing", 4},
        {"/castrelay/media_player_is_paused", 4},
        {"/castrelay/media_video_stream_seek_begin", 12},
        {"/castrelay/media_audio_stream_seek_begin", 12},
        {"/castrelay/media_video_stream_seek_end", 4},
        {"/castrelay/media_audio_stream_seek_end", 4},
    };
    // Decoding at the listed length and failing at one byte less together pin the size exactly.
    // The byte values play no part, as no field is compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        const Bytes payload(c.payload_bytes, 0x01);
        CountingAllocator alloc;
        {
            Occurrence exact(c.event, payload);
            void* record = exact.decode(alloc.get());
            EXPECT_NE(record, nullptr);
            exact.descriptor()->free_data(record, alloc.get());
        }
        Occurrence short_one(c.event, Bytes(payload.begin(), payload.end() - 1));
        EXPECT_EQ(short_one.decode(alloc.get()), nullptr);
        EXPECT_EQ(alloc.live(), 0u);
    }
}

// The catalogue, as the tests see it, agrees with the record facts written
// down by hand.
TEST(Catalogue, RecordsHaveTheirPayloadSizes) {
    // This has to be fatal, because the loop indexes both tables with the same i. It also means
    // that the two must list the records in the same order.
    ASSERT_EQ(catalogue::kRecords.size(), std::size(kRecordFacts))
        << "record_facts.h and the table disagree: see AddingAnEvent";
    for (size_t i = 0; i < catalogue::kRecords.size(); ++i) {
        const catalogue::Record& r = *catalogue::kRecords[i];
        SCOPED_TRACE(r.type_name);
        EXPECT_EQ(r.type_name, kRecordFacts[i].type_name);
        // Encoded without a url, so a byte string contributes only its two length bytes, which is
        // how the facts count it: 6 for the media item.
        EXPECT_EQ(catalogue::encode(r).size(), kRecordFacts[i].payload_bytes);
    }
}

// Every event of the catalogue, each with its own descriptor.
class EveryEvent : public testing::TestWithParam<catalogue::Event> {
  protected:
    const catalogue::Record& record() const { return *GetParam().record; }
    const char* name() const { return GetParam().name; }
    // Looks only at the record's direct fields and stops at the first byte string. The expectation
    // in sizes() of at most two allocations, record and then url, rests on that.
    bool has_url() const {
        for (const catalogue::Field& f : record().fields) {
            if (f.kind == catalogue::Kind::kBytes) return true;
        }
        return false;
    }
    // A payload with a three-byte url where the record has one.
    Bytes payload() const { return catalogue::encode(record(), kUrl); }
    Sizes sizes() const { return has_url() ? Sizes{record().size, std::size(kUrl)} : Sizes{record().size}; }

    // Decodes p, checks the record against its leading bytes, and releases it
    // with every allocation given back.
    void expect_decodes_and_releases(const Bytes& p) const {
        CountingAllocator alloc;
        Occurrence occ(name(), p);
        void* decoded = occ.decode(alloc.get());
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(alloc.sizes(), sizes());
        // This has to come before free_data, while the record is still allocated. The allocator
        // fills blocks with 0xA5, so padding that the decoder failed to zero shows up here.
        EXPECT_TRUE(catalogue::holds_payload(record(), decoded, p));
        occ.descriptor()->free_data(decoded, alloc.get());
        EXPECT_EQ(alloc.live(), 0u);
        // The live count ignores allocate calls that returned null. Equal counts show in addition
        // that each call produced a block and that it was freed.
        EXPECT_EQ(alloc.freed().size(), alloc.sizes().size());
    }

    // There is no terminating zero, and 200 does not fit a signed char, so treating the bytes as a
    // C string or as signed text could show.
    static constexpr uint8_t kUrl[] = {104, 105, 200};
};

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryEvent, testing::ValuesIn(catalogue::kEvents),
                         [](const testing::TestParamInfo<catalogue::Event>& info) {
                             // Test names may not contain slashes, so the shared prefix is
                             // skipped: "/castrelay/media_player_is_paused" becomes
                             // "media_player_is_paused". Every event name must therefore begin
                             // with that prefix.
                             return std::string(info.param.name + std::strlen("/castrelay/"));
                         });

TEST_P(EveryEvent, ExactPayloadDecodesAndIsReleased) {
    const Bytes p = payload();
    const RecordFacts* facts = facts_of(record().type_name);
    ASSERT_NE(facts, nullptr) << "no facts in record_facts.h: see AddingAnEvent";
    EXPECT_EQ(p.size(), facts->payload_bytes + (has_url() ? std::size(kUrl) : 0));
    expect_decodes_and_releases(p);
}

// Length 0 is left out because it never reaches the allocator, as
// NoPayloadNeverReachesTheAllocator checks, whereas any length from 1 on must first allocate the
// record. For a media item of 9 bytes, lengths 6 to 8 also cover a url that is cut off after its
// own block was allocated.
TEST_P(EveryEvent, EveryShorterPayloadYieldsNullAndReleasesAll) {
    const Bytes p = payload();
    for (size_t length = 1; length < p.size(); ++length) {
        SCOPED_TRACE(length);
        CountingAllocator alloc;
        Occurrence occ(name(), Bytes(p.begin(), p.begin() + static_cast<ptrdiff_t>(length)));
        EXPECT_EQ(occ.decode(alloc.get()), nullptr);
        ASSERT_FALSE(alloc.sizes().empty());
        EXPECT_EQ(alloc.sizes()[0], record().size);
        EXPECT_EQ(alloc.live(), 0u);
        EXPECT_EQ(alloc.freed().back(), 0u);  // the record last
    }
}

TEST_P(EveryEvent, LongerPayloadDecodesItsLeadingBytes) {
    Bytes p = payload();
    // The extra bytes must be ignored: neither the allocations nor the decoded values may differ
    // from those of the exact payload.
    p.insert(p.end(), 7, 0xee);
    expect_decodes_and_releases(p);
}

TEST_P(EveryEvent, NoPayloadNeverReachesTheAllocator) {
    // The pointer form of Occurrence used below does not copy, so this vector has to outlive each
    // occurrence.
    const Bytes p = payload();
    const struct {
        const char* what;
        const void* data;
        size_t size;
        bool advance;
    } cases[] = {
        {"empty", p.data(), 0, true},
        {"null with a length", nullptr, p.size(), true},
        {"before the first advance", p.data(), p.size(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingAllocator alloc;
        Occurrence occ(name(), c.data, c.size, c.advance);
        EXPECT_EQ(occ.decode(alloc.get()), nullptr);
        EXPECT_TRUE(alloc.untouched());
    }
}

TEST_P(EveryEvent, NoMemoryForTheRecordYieldsNull) {
    CountingAllocator alloc;
    // Calls are counted from 1, so this fails the record itself. The url's block must then never
    // be requested, and there is nothing to free.
    alloc.fail_call(1);
    Occurrence occ(name(), payload());
    EXPECT_EQ(occ.decode(alloc.get()), nullptr);
    EXPECT_EQ(alloc.sizes(), Sizes{record().size});
    EXPECT_TRUE(alloc.freed().empty());
}

TEST_P(EveryEvent, ReleasingNullCallsNothing) {
    CountingAllocator alloc;
    Occurrence occ(name(), payload());
    // No decode comes first, so any allocator call seen here could only come from free_data.
    // Decoded relies on this whenever it releases twice.
    occ.descriptor()->free_data(nullptr, alloc.get());
    EXPECT_TRUE(alloc.untouched());
}

}  // namespace
