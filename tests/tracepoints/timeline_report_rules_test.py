"""The report's directives of the timeline rules: the castrelay rules build
into the description qm-json reads, and a bad line fails with its line and
the reason."""

import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
tracepoints = os.path.join(here, "..", "..", "tracepoints")
sys.path.insert(0, tracepoints)

import event_table  # noqa: E402
import generate_timeline  # noqa: E402

TABLE = event_table.load(os.path.join(tracepoints, "castrelay.table"))
with open(os.path.join(tracepoints, "castrelay.timeline"), encoding="utf-8") as f:
    RULES = f.read()


def build(extra=""):
    return generate_timeline.build(TABLE, RULES + extra, "rules")


class ReportDirectives(unittest.TestCase):
    def test_castrelay_rules_give_states_markers_rates_facts_and_durations(self):
        d = build()
        self.assertEqual(d["states"], ["loading", "playing", "paused", "seeking", "buffering", "ended"])
        self.assertEqual(d["markers"], ["error", "flush", "drop", "seek"])
        self.assertEqual(d["durations"], ["get_frame", "probe", "update", "seek", "reset"])
        events = d["events"]
        state = events["/castrelay/media_player_media_state_changed"]["states"]
        self.assertIn({"state": "buffering", "when": {"field": "state", "op": "=", "value": 4}}, state)
        self.assertEqual(events["/castrelay/media_demuxer_probe_end"]["markers"],
                         [{"kind": "error", "when": {"field": "ffmpeg_rc", "op": "!=", "value": 0}}])
        self.assertEqual(events["/castrelay/audio_sink_dropped_samples"]["rates"],
                         [{"name": "samples_dropped", "field": "dropped_samples_per_channel"}])
        self.assertEqual(events["/castrelay/network_session_created"]["facts"], ["device_id", "type"])
        # Events without a part in the report carry no keys for it.
        self.assertNotIn("states", events["/castrelay/audio_sink_info"])

    def test_bad_lines_name_their_line_and_reason(self):
        line = RULES.count("\n") + 1
        cases = [
            ("state playing no_such_event", "no event 'no_such_event'"),
            ("state playing media_player_media_state_changed:nofield=1", "has no field 'nofield'"),
            ("state playing media_channel_load_media:url=1", "field 'url' of 'media_channel_load_media' is no integer"),
            ("state playing media_player_media_state_changed:state=two", "'two' in"),
            ("state paused media_channel_play", "event 'media_channel_play' already starts a state"),
            ("state paused media_player_media_state_changed:state=2", "already starts a state"),
            ("state idle", "'state' takes a state and at least one event"),
            ("marker drop video_decoder_drop", "is a 'drop' marker twice"),
            ("rate frames_displayed video_stream_frame_displayed", "adds to rate 'frames_displayed' twice"),
            ("rate urls media_channel_load_media url", "field 'url' of 'media_channel_load_media' is no number"),
            ("rate x audio_flush session_id until_us", "'rate' takes a name, an event and at most one field"),
            ("facts network_session_created nothing", "has no field 'nothing'"),
            ("facts network_session_created type type", "fact 'type' of 'network_session_created' named twice"),
            ("durations no_such_slice", "'durations' names the unknown slice 'no_such_slice'"),
            ("durations get_frame", "slice 'get_frame' listed twice"),
        ]
        for text, reason in cases:
            with self.subTest(text):
                with self.assertRaises(generate_timeline.TimelineError) as caught:
                    build(text + "\n")
                self.assertIn(f"rules:{line}: ", str(caught.exception))
                self.assertIn(reason, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
