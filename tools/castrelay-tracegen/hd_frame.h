// The one picture size every story decodes: 1080p in NV12, its height padded
// to whole 16-line blocks as a hardware decoder allocates it.
#pragma once

#include <cstdint>

#include "castrelay_encoders.h"

namespace castrelay::tracegen {

inline VideoFrame hd_frame(uint32_t session, uint64_t physical_address, int64_t timestamp, float cursor_x,
                           float cursor_y, uint8_t cursor_enabled) {
    return {.session_id = session,
            .physical_address = physical_address,
            .data_size = 1920 * 1088 * 3 / 2,
            .timestamp = timestamp,
            .geometry = {.padded_width = 1920,
                         .padded_height = 1088,
                         .image_width = 1920,
                         .image_height = 1080,
                         .crop_left = 0,
                         .crop_top = 0},
            .cursor_x = cursor_x,
            .cursor_y = cursor_y,
            .cursor_enabled = cursor_enabled};
}

}  // namespace castrelay::tracegen
