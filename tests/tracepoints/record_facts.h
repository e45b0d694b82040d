// What every record type must come to, written down independently of the
// tracepoint table so that a mistake there cannot hide: the bytes its payload
// needs and the number of write calls that render it. For the byte string and
// the media item the numbers are those of an empty string; each byte adds one
// payload byte and two calls (a value and a separator), the first byte only one.
#pragma once

#include <cstddef>
#include <string_view>

struct RecordFacts {
    std::string_view type_name;
    size_t payload_bytes;
    size_t calls;
};

inline constexpr RecordFacts kRecordFacts[] = {
    {"CastrelayAudioSinkClockDrift_t", 24, 13},
    {"CastrelayAudioPacket_t", 32, 16},
    {"CastrelayAudioPacketReceived_t", 40, 22},
    {"CastrelayVideoGeometry_t", 12, 19},
    {"CastrelayVideoFrame_t", 45, 43},
    {"CastrelaySessionId_t", 4, 4},
    {"CastrelaySessionData_t", 16, 10},
    {"CastrelayVideoConfig_t", 16, 16},
    {"CastrelayAudioConfig_t", 20, 16},
    {"CastrelayMediaAudioPushSilence_t", 50, 28},
    {"CastrelayMediaAudioPushPacket_t", 93, 52},
    {"CastrelayVideoDecoderUpdateEnd_t", 12, 16},
    {"CastrelayMediaSeekable_t", 5, 7},
    {"CastrelayMediaBuffer_t", 5, 7},
    {"CastrelayVideoPacket_t", 24, 16},
    {"CastrelayHeadroomWatcherDelayChanged_t", 12, 7},
    {"CastrelayVideoDecoderDrop_t", 20, 10},
    {"CastrelayTime_t", 12, 7},
    {"CastrelayDmaBuffer_t", 12, 7},
    {"CastrelayAudioQueueRead_t", 24, 13},
    {"CastrelayVideoDecoderUpdateBegin_t", 11, 13},
    {"CastrelayBytes_t", 2, 8},
    {"CastrelayCursorShape_t", 10, 13},
    {"CastrelayMediaBufferSize_t", 8, 7},
    {"CastrelayMediaMuted_t", 5, 7},
    {"CastrelayCursorFrame_t", 13, 13},
    {"CastrelayDemuxerFrameResult_t", 37, 25},
    {"CastrelayAudioSinkInfo_t", 40, 22},
    {"CastrelayAudioFlush_t", 12, 7},
    {"CastrelayVolume_t", 8, 7},
    {"CastrelayAudioSinkWrite_t", 16, 13},
    {"CastrelayAudioSinkDroppedSamples_t", 4, 4},
    {"CastrelayDemuxerProbeResult_t", 23, 16},
    {"CastrelayStreamSelection_t", 8, 10},
    {"CastrelayVideoPacketReceived_t", 32, 22},
    {"CastrelayMediaState_t", 6, 7},
    {"CastrelayMediaItem_t", 6, 14},
};

inline const RecordFacts* facts_of(std::string_view type_name) {
    for (const RecordFacts& f : kRecordFacts) {
        if (f.type_name == type_name) return &f;
    }
    return nullptr;
}

// The calls that render a record holding url_bytes bytes in its byte string.
inline size_t calls_with_url(const RecordFacts& facts, size_t url_bytes) {
    return url_bytes == 0 ? facts.calls : facts.calls + 2 * url_bytes - 1;
}
