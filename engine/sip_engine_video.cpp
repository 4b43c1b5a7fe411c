// The SIP engine's video for the program's picture area: the frame ring as the video display, H.264 offered
// first, and early media for a ringing door phone that offers video.
#include "engine/sip_engine.h"

#include <strings.h>

#include <mediastreamer2/msfactory.h>

namespace engine {

void SipEngine::setUpVideo() {
    if (options_.framesFd >= 0) {
        framesOn_ = videoSink_.open(options_.framesFd);
        if (framesOn_)
            videoSink_.install(core_);
        else
            info("Warning: the video frame memory cannot be used; the video of calls is not shown");
    }
    // Our own picture goes out only with -V (the network modes with a camera); the door phone's is received
    // whenever the program takes it. Without the frame ring there is no display at all: liblinphone's own
    // would open a window of its own.
    linphone_core_enable_video_capture(core_, options_.video);
    linphone_core_enable_video_display(core_, framesOn_);
    if (framesOn_) {
        // libvpx's VP8 decoder, given a thread per processor, busy-waits between its threads: with one door
        // phone's VGA video at 12 to 15 frames a second the engine took half a core, with one thread 3 %.
        ms_factory_set_cpu_count(linphone_core_get_ms_factory(core_), 1);
        // The ring tone goes on while the door phone's picture shows.
        linphone_core_set_ring_during_incoming_early_media(core_, TRUE);
        // Incoming video is taken without asking, in every network mode.
        LinphoneVideoActivationPolicy* policy = linphone_factory_create_video_activation_policy(linphone_factory_get());
        linphone_video_activation_policy_set_automatically_accept(policy, TRUE);
        linphone_video_activation_policy_set_automatically_initiate(policy, TRUE);
        linphone_core_set_video_activation_policy(core_, policy);
        linphone_video_activation_policy_unref(policy);
    }
}

// Door phones mostly send H.264: offered first, VP8 after it; the enabled switches stay as the file has them.
// liblinphone offers and accepts only codecs that mediastreamer2 can both encode and decode: Debian 12's build
// registers no H.264 encoder nor decoder, so there H.264 drops out and VP8 alone is negotiated.
void SipEngine::preferH264() {
    bctbx_list_t* types = linphone_core_get_video_payload_types(core_);
    bctbx_list_t* ordered = nullptr;
    for (int pass = 0; pass < 2; ++pass)
        for (bctbx_list_t* it = types; it; it = it->next) {
            auto* type = static_cast<LinphonePayloadType*>(it->data);
            const bool h264 = strcasecmp(linphone_payload_type_get_mime_type(type), "H264") == 0;
            if (h264 == (pass == 0))
                ordered = bctbx_list_append(ordered, type);
        }
    linphone_core_set_video_payload_types(core_, ordered);
    bctbx_list_free(ordered);
    bctbx_list_free_with_data(types, reinterpret_cast<bctbx_list_free_func>(linphone_payload_type_unref));
}

// A ringing call that offers video gets early media (183 Session Progress with our answer), so that its
// picture shows before anyone answers. Sound stays off both ways until the answer: the visitor does not hear
// the desk, and the desk hears its ring tone.
void SipEngine::acceptEarlyVideo(LinphoneCall* call) {
    if (linphone_call_get_state(call) != LinphoneCallIncomingReceived)
        return;
    const LinphoneCallParams* offered = linphone_call_get_remote_params(call);
    if (!offered || !linphone_call_params_video_enabled(offered))
        return;
    linphone_call_set_microphone_muted(call, TRUE);
    linphone_call_set_speaker_muted(call, TRUE);
    // The same parameters as the answer later: the door phone sees one and the same answer in both.
    LinphoneCallParams* params = callParams(call);
    if (linphone_call_accept_early_media_with_params(call, params) != 0)
        info("Warning: early media refused; the door phone's video shows once the call is answered");
    linphone_call_params_unref(params);
}

LinphoneCallParams* SipEngine::callParams(LinphoneCall* call) {
    LinphoneCallParams* params = linphone_core_create_call_params(core_, call);
    if (!call)
        linphone_call_params_enable_video(params, videoWanted());
    // Without -V there is no picture of ours: liblinphone would encode and send a dummy one all the same,
    // which cost the engine far more than decoding the door phone's.
    if (linphone_call_params_video_enabled(params) && !options_.video)
        linphone_call_params_set_video_direction(params, LinphoneMediaDirectionRecvOnly);
    return params;
}

void SipEngine::reportVideo() {
    if (!framesOn_)
        return;
    const std::uint64_t latest = videoSink_.latestFrame();
    if (latest != framesReported_) {
        framesReported_ = latest;
        EngineEvent event;
        event.kind = EventKind::VideoFrame;
        event.frame = latest;
        emit(event);
    }
    const std::uint64_t ended = videoSink_.streamsEnded();
    if (ended != streamsEndedReported_) {
        streamsEndedReported_ = ended;
        emit(EventKind::VideoStopped);
    }
}

} // namespace engine
