#pragma once
// The SIP user agent behind bin/linphonec: one liblinphone core, driven by parsed command lines, reporting
// through EngineEvents. liblinphone is not thread-safe: every member runs on the one thread that also calls
// iterate().
#include "engine/engine_command.h"
#include "engine/engine_event.h"
#include "engine/engine_settings.h"
#include "engine/video_sink.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <linphone/core.h>

namespace engine {

struct EngineOptions {
    std::string configPath; // the linphonerc to read and keep
    bool video = false;     // -V
    int debugLevel = 0;     // -d: liblinphone's own log on standard error, 0 = none
    // --frames FD: the program's shared frame ring (sip/video_frame_ring.h). The door phones' video is
    // received and decoded into it, in every network mode, and never shown in a window. -1: none.
    int framesFd = -1;
    // --early-media: a ringing call that offers video gets early media, so that its picture shows before the
    // answer (with --frames only).
    bool earlyMedia = false;
};

class SipEngine {
public:
    using Sink = std::function<void(const EngineEvent&)>;
    using Clock = std::chrono::steady_clock;

    SipEngine(EngineOptions options, Sink sink);
    ~SipEngine();
    SipEngine(const SipEngine&) = delete;
    SipEngine& operator=(const SipEngine&) = delete;

    // Starts the core and reports Ready; false (after reporting why) when the engine cannot run.
    bool start();
    void handle(const Command& command);
    // One pass of liblinphone's loop and of the engine's own timers; call every 20 ms or so.
    void iterate();
    // "quit" and the end of input: end calls, remove the registration, then stop (bounded in time).
    void requestQuit();
    bool finished() const { return finished_; }
    // The local UDP and TCP ports of the SIP listening points; 0 for none.
    std::pair<int, int> sipPorts() const;

private:
    struct CallInfo;

    void emit(EventKind kind);
    void emit(const EngineEvent& event);
    void info(const std::string& line);

    void applySettings();
    void applyCodecs(bool audio);
    void applySound();
    void applyNat();

    // SIP video for the picture area (sip_engine_video.cpp).
    bool videoWanted() const { return options_.video || framesOn_; }
    void setUpVideo();
    void preferH264();
    void acceptEarlyVideo(LinphoneCall* call);
    // Another call than `call` is on (not yet reported ended).
    bool anotherCallOn(const CallInfo& call) const;
    // The parameters to answer `call` with (null: a call of our own): video as videoWanted() says, received
    // only where the engine sends no picture of its own. The caller unrefs them.
    LinphoneCallParams* callParams(LinphoneCall* call);
    void reportVideo();

    void doRegister(const Command& command);
    void doUnregister();
    void doCall(const Command& command);
    void doAnswer(int callId);
    void doTerminate(int callId);
    void doDtmf(const std::string& digits);
    void doWebcam(int index);

    CallInfo* track(LinphoneCall* call, bool outgoing);
    CallInfo* find(LinphoneCall* call);
    CallInfo* activeCall();
    // The call numbered `callId` that has not ended yet; null when there is none.
    CallInfo* callNumbered(int callId);
    // An event about `call`, tagged with its number.
    void emitFor(const CallInfo& call, EngineEvent event);
    void endCall(CallInfo& call);
    bool answeredElsewhere(const CallInfo& call) const;
    void reportEnd(CallInfo& call);
    void pumpDigits(CallInfo& call, Clock::time_point now);
    void shutdown();
    bool busyForQuit() const;

    static void onCallState(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char* message);
    static void onRegistration(LinphoneCore* core, LinphoneAccount* account, LinphoneRegistrationState state,
                               const char* message);
    static void onDtmf(LinphoneCore* core, LinphoneCall* call, int dtmf);
    static SipEngine* self(LinphoneCore* core);

    EngineOptions options_;
    Sink sink_;
    EngineSettings settings_;
    LinphoneCore* core_ = nullptr;
    LinphoneAccount* account_ = nullptr; // the one account of the register command, owned by the core
    std::string server_;                 // "sip:HOST:PORT" as the reports name it
    bool unregisterRequested_ = false;
    std::vector<std::unique_ptr<CallInfo>> calls_;
    int lastCallId_ = 0;
    bool quitting_ = false;
    bool finished_ = false;
    Clock::time_point quitDeadline_;
    VideoSink videoSink_;
    bool framesOn_ = false;            // the frame ring is in use
    std::uint64_t framesReported_ = 0; // the newest frame announced
    std::uint64_t streamsEndedReported_ = 0;
};

} // namespace engine
