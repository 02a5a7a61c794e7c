/*
 * Answers a host's questions about supported schemas with ready-made JSON text. Three of the
 * functions return literals held in the code; recordingAudio() reads its text from a Qt resource
 * at each call. The functions share no state and can be called in any order.
 */
#include "stream/contracts.h"

#include <QFile>

// Hosts compare these texts as they stand, so they are not built by a JSON writer.

namespace rerovo_vuz::contracts {

QString runtime()
{
    // Adjacent literals are joined without a separator, so each piece but the last carries its own
    // comma inside the raw text. A key added at the end has to take over the closing brace and
    // give the former last line a comma; the compiler would accept the broken JSON without a word.
    return R"({"camera_discovery_schema":1,)"
           R"("schema":1,)"
           R"("format_transaction_schema":1,)"
           R"("resolution_capability_identity_schema":1,)"
           R"("lifecycle_schema":2,)"
           R"("capture_format_schema":1,)"
           R"("capture_format_recovery_schema":4,)"
           R"("camera_rotation_mode_schema":1,)"
           R"("windows_preview_renderer_schema":1,)"
           R"("effect_runtime_state_schema":1,)"
           R"("virtual_camera_orientation_schema":2,)"
           R"("effect_release_qualification_schema":1,)"
           R"("effect_release_qualified":false,)"
           R"("effect_release_block_reason":"runtime_reuse_production_acceptance_pending",)"
           R"("light_linkage_target_schema":1,)"
           R"("face_detect_lifecycle_schema":1,)"
           R"("configuration_dispatch_schema":1,)"
           R"("private_protocol_deadline_schema":1,)"
           R"("private_protocol_coordination_schema":1,)"
           R"("windows_standard_control_result_schema":1,)"
           R"("standard_control_batch_schema":1,)"
           R"("ota_orientation_exclusion_schema":1,)"
           R"("frame_rate_range_intersection_schema":1,)"
           R"("recording_cfr_schema":1,)"
           R"("recording_fixed_canvas_schema":1,)"
           R"("recording_audio_capture_schema":1,)"
           R"("recording_audio_inventory_schema":2,)"
           R"("recording_multi_audio_schema":1,)"
           R"("recording_multi_audio_implementation_state":"available",)"
           R"("recording_multi_audio_deferred_start_schema":1,)"
           R"("windows_uvc_format_fallback_schema":1,)"
           R"("windows_startup_format_fallback_schema":1,)"
           R"("windows_startup_format_test_filter_schema":0,)"
           R"("windows_self_virtual_camera_filter_schema":1})";
}

QString formatTransaction()
{
    // The plain literals between the raw ones put real line breaks and indentation into the text;
    // inside a raw string, \n would stay a backslash and a letter. This white space is part of
    // what a host compares. Of the terminal statuses, "failed" and "deferred_external" are words
    // that FormatControl passes to finishFormatRequest(), so they have to stay the same in both
    // places.
    return R"({"schema":1,)"
           R"("evidence_schema":2,)"
           R"("uint64_encoding":"decimal_string",)"
           "\n            "
           R"("identity":["camera_id","stream_instance_id","native_generation","request_id","observation_revision"],)"
           "\n            "
           R"("request_id":"caller_unique_uuid",)"
           R"("accepted_is_confirmation":false,)"
           "\n            "
           R"("terminal_statuses":["confirmed","failed","superseded","cancelled","deferred_external"],)"
           "\n            "
           R"("actual_format_source":"native_capture_first_frame",)"
           R"("supports_enumeration_blocks_confirmation":false,)"
           "\n            "
           R"("manager_route_identity":"source_binding_id",)"
           R"("pre_application_failure_identity":"zero_unknown"})";
}

QString recordingAudioDeferredStart()
{
    // runtime_key names an entry of runtime(), and runtime_support_schema repeats that entry's
    // value, 1, so the two texts have to change together.
    return R"({"schema":1,)"
           R"("request_schema":2,)"
           R"("runtime_key":"recording_multi_audio_deferred_start_schema",)"
           R"("runtime_support_schema":1,)"
           R"("base_request_contract":"recordingAudioContractJson",)"
           R"("additional_required_fields":{"allow_unavailable_inputs":{"const":true}},)"
           R"("input_ids":{"minItems":1,"maxItems":1,"uniqueItems":true},)"
           R"("identity_policy":"exact_original_endpoint_only",)"
           R"("inventory_revision_policy":"diagnostic_only",)"
           R"("video_context_validation":"unchanged",)"
           R"("session_state_schema":1,)"
           R"("initial_unavailable_audio":"silence_until_original_input_recovers",)"
           R"("manual_silent_request":"schema_v1_zero_inputs"})";
}

QString recordingAudio()
{
    // A resource that cannot be opened gives a null QString, without the leading line break that a
    // text read from it gets. Text mode turns CRLF line ends into LF.
    QFile file(":/rerovo_vuz/recording_audio_contract.json");
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? '\n' + QString::fromUtf8(file.readAll()) : QString();
}

} // namespace rerovo_vuz::contracts
