#include "engine/sip_engine.h"

#include "engine/port_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace engine {

namespace {

using namespace std::chrono_literals;

// Spacing of DTMF digits: an in-band tone lasts about 100 ms, and the receiver needs a pause between two
// equal digits to count them twice.
constexpr auto kDigitSpacing = 250ms;
// The last tone of a code is still on its way (network, the receiver's jitter buffer) when it has been
// sent; a hang-up right after it would cut it off at the door phone.
constexpr auto kLastToneTail = 750ms;
// A "terminate" that arrives while a relay code is still to be sent waits for the code: for the digits
// still queued and at most this long besides (an outgoing call that is not yet answered).
constexpr auto kTerminateGrace = 5s;
// How long "quit" waits for calls to end and the registration to be removed.
constexpr auto kQuitGrace = 3s;
// How long a taken SIP port is retried at start: an engine of a closing instance may still hold it.
constexpr auto kPortRetry = 3s;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string text(const char* value) {
    return value ? std::string(value) : std::string();
}

std::string callerOf(const LinphoneAddress* address) {
    if (!address)
        return callerText("", "", "");
    return callerText(text(linphone_address_get_display_name(address)), text(linphone_address_get_username(address)),
                      text(linphone_address_get_domain(address)));
}

// Where the INVITE of an incoming call really came from. liblinphone keeps the received request's headers
// as the remote parameters' custom headers; belle-sip has marked the sender's address in the top Via.
std::string sourceOf(LinphoneCall* call) {
    const LinphoneCallParams* params = linphone_call_get_remote_params(call);
    return viaSource(text(params ? linphone_call_params_get_custom_header(params, "Via") : nullptr));
}

// The strings of a device list, which the list is then freed of. The strings themselves belong to the
// device objects (freeing them crashed the core's shutdown): only the list's own nodes are ours.
std::vector<std::string> namesOf(bctbx_list_t* list) {
    std::vector<std::string> names;
    for (const bctbx_list_t* it = list; it; it = it->next)
        names.push_back(text(static_cast<const char*>(it->data)));
    bctbx_list_free(list);
    return names;
}

// "sip:ACCOUNT@HOST:PORT" as an address. The account is whatever stands before the last "@" and is set as
// the user name, which liblinphone escapes where SIP needs it: an account name with blanks, quotes or
// letters beyond ASCII is an account all the same. Null when there is no account or host.
LinphoneAddress* identityAddress(const std::string& identity) {
    const std::string scheme = "sip:";
    const std::size_t at = identity.rfind('@');
    if (identity.rfind(scheme, 0) != 0 || at == std::string::npos || at == scheme.size() || at + 1 == identity.size())
        return nullptr;
    LinphoneAddress* address =
        linphone_factory_create_address(linphone_factory_get(), (scheme + identity.substr(at + 1)).c_str());
    if (!address)
        return nullptr;
    linphone_address_set_username(address, identity.substr(scheme.size(), at - scheme.size()).c_str());
    return address;
}

bool isDtmfDigit(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

// No answer at all, or the server could not be reached: the main program reports "server not found".
bool isTimeout(LinphoneReason reason) {
    switch (reason) {
    case LinphoneReasonNone:
    case LinphoneReasonNoResponse:
    case LinphoneReasonIOError:
    case LinphoneReasonServerTimeout:
    case LinphoneReasonBadGateway:
    case LinphoneReasonUnknown:
        return true;
    default:
        return false;
    }
}

bool alsaHasCard() {
    std::ifstream cards("/proc/asound/cards");
    std::string line;
    while (std::getline(cards, line)) {
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && std::isdigit(static_cast<unsigned char>(line[first])))
            return true;
    }
    return false;
}

void setLogLevel(int level) {
    // The log goes to the process's standard output, which main() has already pointed at standard error.
    LinphoneLoggingService* service = linphone_logging_service_get();
    if (level <= 0) {
        linphone_logging_service_set_log_level_mask(service, 0);
        return;
    }
    linphone_logging_service_set_log_level(service, level >= 6   ? LinphoneLogLevelDebug
                                                    : level >= 5 ? LinphoneLogLevelMessage
                                                    : level >= 3 ? LinphoneLogLevelWarning
                                                                 : LinphoneLogLevelError);
}

} // namespace

struct SipEngine::CallInfo {
    LinphoneCall* call = nullptr; // holds a reference until the call is released
    int id = 0;                   // numbers the calls from 1, as the lines about them say
    bool outgoing = false;
    bool endedByUs = false;
    bool connected = false;
    bool reported = false; // "Call terminated." or "Call ended" printed
    bool released = false; // liblinphone is done with it
    std::string pendingDigits;
    // The codes in pendingDigits, oldest first: how many digits each had and how many of them are still
    // to go. Each is reported once its last digit has been sent.
    std::deque<std::pair<int, int>> pendingCodes;
    Clock::time_point nextDigit{};  // no digit before this time
    Clock::time_point tonesHeard{}; // the last digit sent has reached the other side by then
    bool terminateAfterDigits = false;
    Clock::time_point terminateDeadline{};
    bool earlyVideo = false; // a ringing call whose video is to show before it is answered
};

SipEngine::SipEngine(EngineOptions options, Sink sink) : options_(std::move(options)), sink_(std::move(sink)) {}

SipEngine::~SipEngine() {
    if (core_)
        shutdown();
}

void SipEngine::emit(EventKind kind) {
    EngineEvent event;
    event.kind = kind;
    emit(event);
}

void SipEngine::emit(const EngineEvent& event) {
    sink_(event);
}

void SipEngine::info(const std::string& line) {
    EngineEvent event;
    event.kind = EventKind::Info;
    event.detail = line;
    emit(event);
}

SipEngine* SipEngine::self(LinphoneCore* core) {
    return static_cast<SipEngine*>(linphone_core_cbs_get_user_data(linphone_core_get_current_callbacks(core)));
}

bool SipEngine::start() {
    setLogLevel(options_.debugLevel);

    // Database, call history and the other files of liblinphone stay beside the configuration file, in a
    // folder of their own that the engine makes sure exists (without it liblinphone opens no SIP socket).
    const std::string dataDir = folderOf(options_.configPath) + "/linphone/";
    if (::mkdir(dataDir.c_str(), 0700) != 0 && errno != EEXIST) {
        info("Error: cannot create the engine's data folder beside the configuration file");
        return false;
    }
    LinphoneFactory* factory = linphone_factory_get();
    linphone_factory_set_data_dir(factory, dataDir.c_str());
    linphone_factory_set_config_dir(factory, dataDir.c_str());
    linphone_factory_set_download_dir(factory, dataDir.c_str());

    LinphoneConfig* config = linphone_factory_create_config(factory, options_.configPath.c_str());
    if (!config) {
        info("Error: cannot read the configuration file");
        return false;
    }
    settings_ =
        readSettings([config](const std::string& section, const std::string& key) -> std::optional<std::string> {
            if (!linphone_config_has_entry(config, section.c_str(), key.c_str()))
                return std::nullopt;
            return text(linphone_config_get_string(config, section.c_str(), key.c_str(), ""));
        });

    if (settings_.sipPort > 0) {
        const auto deadline = Clock::now() + kPortRetry;
        bool taken = udpPortTaken(settings_.sipPort, settings_.ipv6);
        while (taken && Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            taken = udpPortTaken(settings_.sipPort, settings_.ipv6);
        }
        if (taken) {
            EngineEvent event;
            event.kind = EventKind::PortInUse;
            event.port = settings_.sipPort;
            emit(event);
            linphone_config_unref(config);
            return false;
        }
    }

    // A user certificate folder that is no absolute path (the Windows path of older files) would land in
    // whatever the working folder is; such certificates go to the data folder instead.
    if (text(linphone_config_get_string(config, "misc", "user_certificates_path", "")).rfind('/', 0) != 0)
        linphone_config_set_string(config, "misc", "user_certificates_path", (dataDir + "certificates").c_str());
    // Passwords given with "register" stay in memory: liblinphone would otherwise save them in the file.
    linphone_config_set_int(config, "sip", "store_auth_info", 0);

    LinphoneCoreCbs* callbacks = linphone_factory_create_core_cbs(factory);
    linphone_core_cbs_set_user_data(callbacks, this);
    linphone_core_cbs_set_call_state_changed(callbacks, &SipEngine::onCallState);
    linphone_core_cbs_set_account_registration_state_changed(callbacks, &SipEngine::onRegistration);
    linphone_core_cbs_set_dtmf_received(callbacks, &SipEngine::onDtmf);

    core_ = linphone_factory_create_core_with_config_3(factory, config, nullptr);
    linphone_config_unref(config);
    if (!core_) {
        linphone_core_cbs_unref(callbacks);
        info("Error: cannot create the SIP core");
        return false;
    }
    linphone_core_add_callbacks(core_, callbacks);
    linphone_core_cbs_unref(callbacks);
    setLogLevel(options_.debugLevel); // creating the core resets the level

    // Video is chosen on the command line, not by the file.
    setUpVideo();

    if (linphone_core_start(core_) != 0) {
        info("Error: the SIP core did not start");
        linphone_core_unref(core_);
        core_ = nullptr;
        return false;
    }
    applySettings();
    if (videoWanted())
        preferH264();
    for (int i = 0; i < 5; ++i)
        linphone_core_iterate(core_);
    LinphoneTransports* used = linphone_core_get_transports_used(core_);
    info("Listening on UDP port " + std::to_string(linphone_transports_get_udp_port(used)));
    linphone_transports_unref(used);
    emit(EventKind::Ready);
    return true;
}

std::pair<int, int> SipEngine::sipPorts() const {
    if (!core_)
        return {0, 0};
    LinphoneTransports* used = linphone_core_get_transports_used(core_);
    const std::pair<int, int> ports{linphone_transports_get_udp_port(used), linphone_transports_get_tcp_port(used)};
    linphone_transports_unref(used);
    return ports;
}

void SipEngine::applySettings() {
    linphone_core_enable_ipv6(core_, settings_.ipv6);

    LinphoneTransports* transports = linphone_factory_create_transports(linphone_factory_get());
    linphone_transports_set_udp_port(transports, settings_.sipPort);
    linphone_transports_set_tcp_port(transports, settings_.tcpPort);
    linphone_transports_set_tls_port(transports, settings_.tlsPort);
    linphone_transports_set_dtls_port(transports, 0);
    linphone_core_set_transports(core_, transports);
    linphone_transports_unref(transports);

    applyCodecs(true);
    applyCodecs(false);
    applySound();
    applyNat();
}

// liblinphone ignores numbered codec sections without "mime" (the file as the main program writes it) and
// keeps its own defaults, so the switches are applied here: exactly the codecs of enabled sections stay on.
void SipEngine::applyCodecs(bool audio) {
    const std::vector<CodecSwitch>& switches = audio ? settings_.audioCodecs : settings_.videoCodecs;
    if (switches.empty())
        return;
    bctbx_list_t* types =
        audio ? linphone_core_get_audio_payload_types(core_) : linphone_core_get_video_payload_types(core_);
    const auto matching = [&switches](LinphonePayloadType* type) -> const CodecSwitch* {
        for (const CodecSwitch& s : switches)
            if (sameText(s.mime, text(linphone_payload_type_get_mime_type(type))) &&
                s.rate == linphone_payload_type_get_clock_rate(type) &&
                (s.channels < 0 || s.channels == linphone_payload_type_get_channels(type)))
                return &s;
        return nullptr;
    };
    bool anyOn = false;
    for (bctbx_list_t* it = types; it; it = it->next) {
        const CodecSwitch* s = matching(static_cast<LinphonePayloadType*>(it->data));
        anyOn = anyOn || (s && s->enabled);
    }
    const bool anyWanted =
        std::any_of(switches.begin(), switches.end(), [](const CodecSwitch& s) { return s.enabled; });
    // Video may be off altogether; audio without any codec would make every call fail, so a file whose
    // choice this build cannot offer keeps liblinphone's own codecs (and says so).
    if (!anyOn && (audio || anyWanted)) {
        info(std::string("Warning: no enabled ") + (audio ? "audio" : "video") +
             " codec of the configuration is available; using the default codecs");
    } else {
        for (bctbx_list_t* it = types; it; it = it->next) {
            auto* type = static_cast<LinphonePayloadType*>(it->data);
            const CodecSwitch* s = matching(type);
            linphone_payload_type_enable(type, s && s->enabled);
            if (s && !s->recvFmtp.empty())
                linphone_payload_type_set_recv_fmtp(type, s->recvFmtp.c_str());
        }
    }
    bctbx_list_free_with_data(types, reinterpret_cast<bctbx_list_free_func>(linphone_payload_type_unref));
}

void SipEngine::applySound() {
    bool device = alsaHasCard();
    for (const std::string& id : namesOf(linphone_core_get_sound_devices_list(core_)))
        device = device || id.rfind("ALSA", 0) != 0;
    if (!device) {
        // Without a sound card the calls still connect and DTMF still flows, on silent "files".
        linphone_core_set_use_files(core_, TRUE);
        info("No sound device: calls run without sound");
    }
}

void SipEngine::applyNat() {
    const char* current = linphone_core_get_nat_address(core_);
    if (settings_.useNatAddress && !settings_.natAddress.empty()) {
        if (text(current) != settings_.natAddress)
            linphone_core_set_nat_address(core_, settings_.natAddress.c_str());
    } else if (current) {
        // liblinphone reads nat_address by itself; the file means it only together with use_nat=1.
        linphone_core_set_nat_address(core_, nullptr);
    }

    LinphoneNatPolicy* policy = linphone_core_create_nat_policy(core_);
    const bool stun = (settings_.useStun || settings_.useIce) && !settings_.stunServer.empty();
    if (stun)
        linphone_nat_policy_set_stun_server(policy, settings_.stunServer.c_str());
    linphone_nat_policy_enable_stun(policy, stun);
    linphone_nat_policy_enable_ice(policy, settings_.useIce);
    linphone_core_set_nat_policy(core_, policy);
    linphone_nat_policy_unref(policy);
}

void SipEngine::handle(const Command& command) {
    if (!core_ || quitting_)
        return;
    switch (command.kind) {
    case CommandKind::Empty:
        return;
    case CommandKind::Register:
        return doRegister(command);
    case CommandKind::Unregister:
        return doUnregister();
    case CommandKind::Quit:
        return requestQuit();
    case CommandKind::WebcamUse:
        return doWebcam(command.index);
    case CommandKind::Preview:
        linphone_core_enable_video_preview(core_, command.show);
        return;
    case CommandKind::Call:
        return doCall(command);
    case CommandKind::Answer:
        return doAnswer(command.callId);
    case CommandKind::Terminate:
        return doTerminate(command.callId);
    case CommandKind::Dtmf:
        return doDtmf(command.digits);
    case CommandKind::Ping:
        // Answered from the loop that also runs liblinphone: a hung core gives no answer.
        return info("pong");
    case CommandKind::RegisterRefused:
        // The line itself is not repeated: it holds a password.
        return info("Command refused: register needs sip:ACCOUNT@HOST:PORT HOST:PORT PASSWORD");
    case CommandKind::Unknown:
        // The line itself is not repeated: it may hold a password.
        return info("Unknown command");
    }
}

void SipEngine::doRegister(const Command& command) {
    LinphoneFactory* factory = linphone_factory_get();
    LinphoneAddress* identity = identityAddress(command.identity);
    const std::string proxy = command.proxy.rfind("sip:", 0) == 0 ? command.proxy : "sip:" + command.proxy;
    LinphoneAddress* server = linphone_factory_create_address(factory, proxy.c_str());
    if (!identity || !server) {
        if (identity)
            linphone_address_unref(identity);
        if (server)
            linphone_address_unref(server);
        info("Command refused: register needs sip:ACCOUNT@HOST:PORT HOST:PORT PASSWORD");
        return;
    }

    // One account at a time: a new register command replaces the previous one.
    linphone_core_clear_accounts(core_);
    linphone_core_clear_all_auth_info(core_);
    account_ = nullptr;
    unregisterRequested_ = false;

    if (!command.password.empty()) {
        const std::string user = text(linphone_address_get_username(identity));
        LinphoneAuthInfo* auth = linphone_factory_create_auth_info(
            factory, user.c_str(), settings_.authUserId.empty() ? nullptr : settings_.authUserId.c_str(),
            command.password.c_str(), nullptr, nullptr, nullptr);
        linphone_core_add_auth_info(core_, auth);
        linphone_auth_info_unref(auth);
    }

    LinphoneAccountParams* params = linphone_core_create_account_params(core_);
    linphone_account_params_set_identity_address(params, identity);
    linphone_account_params_set_server_address(params, server);
    linphone_account_params_enable_register(params, TRUE);
    LinphoneAccount* account = linphone_core_create_account(core_, params);
    linphone_account_params_unref(params);
    linphone_address_unref(identity);
    linphone_address_unref(server);

    server_ = proxy;
    account_ = account;
    linphone_core_add_account(core_, account);
    linphone_core_set_default_account(core_, account);
    linphone_account_unref(account);
}

void SipEngine::doUnregister() {
    if (!account_) {
        info("Not registered");
        return;
    }
    unregisterRequested_ = true;
    LinphoneAccountParams* params = linphone_account_params_clone(linphone_account_get_params(account_));
    linphone_account_params_enable_register(params, FALSE);
    linphone_account_set_params(account_, params);
    linphone_account_params_unref(params);
}

void SipEngine::doCall(const Command& command) {
    LinphoneAddress* address = linphone_core_interpret_url(core_, command.address.c_str());
    if (!address) {
        info("Error: cannot place a call to that address");
        return;
    }
    LinphoneCallParams* params = callParams(nullptr);
    if (command.audioOnly)
        linphone_call_params_enable_video(params, FALSE);
    LinphoneCall* call = linphone_core_invite_address_with_params(core_, address, params);
    linphone_call_params_unref(params);
    if (!call) {
        info("Error: cannot place a call to " + callerOf(address));
        linphone_address_unref(address);
        return;
    }
    linphone_address_unref(address);
    EngineEvent placed;
    placed.kind = EventKind::CallPlaced;
    emitFor(*track(call, true), placed);
}

void SipEngine::doAnswer(int callId) {
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
        if (callId > 0 && (*it)->id != callId)
            continue;
        const LinphoneCallState state = linphone_call_get_state((*it)->call);
        if (!(*it)->reported && (state == LinphoneCallIncomingReceived || state == LinphoneCallIncomingEarlyMedia)) {
            // Early media ran muted both ways (acceptEarlyVideo); the answered call has its sound.
            (*it)->earlyVideo = false;
            linphone_call_set_microphone_muted((*it)->call, FALSE);
            linphone_call_set_speaker_muted((*it)->call, FALSE);
            LinphoneCallParams* params = callParams((*it)->call);
            linphone_call_accept_with_params((*it)->call, params);
            linphone_call_params_unref(params);
            return;
        }
    }
    info("There is no incoming call to answer");
}

void SipEngine::doTerminate(int callId) {
    CallInfo* call = callId > 0 ? callNumbered(callId) : activeCall();
    if (!call) {
        info("There is no call to hang up");
        return;
    }
    if (!call->pendingDigits.empty() || Clock::now() < call->tonesHeard) {
        // The relay code is still on its way; hanging up now would cut it off.
        call->terminateAfterDigits = true;
        call->terminateDeadline = Clock::now() + kTerminateGrace + kLastToneTail +
                                  kDigitSpacing * static_cast<int>(call->pendingDigits.size());
        return;
    }
    endCall(*call);
}

void SipEngine::doDtmf(const std::string& digits) {
    CallInfo* call = activeCall();
    if (!call) {
        info("There is no call to send the digits in");
        return;
    }
    call->pendingDigits += digits;
    call->pendingCodes.emplace_back(static_cast<int>(digits.size()), static_cast<int>(digits.size()));
}

void SipEngine::doWebcam(int index) {
    if (!options_.video) {
        info("Video is off");
        return;
    }
    // 0 is the static picture and 1 the first camera, so that "webcam use 1" (sent in the NAT modes) picks a
    // camera where there is one; liblinphone itself lists the static picture last.
    std::vector<std::string> names = namesOf(linphone_core_get_video_devices_list(core_));
    std::stable_partition(names.begin(), names.end(),
                          [](const std::string& name) { return name.rfind("StaticImage", 0) == 0; });
    // Device names are printed only when they cannot be mistaken for a report.
    const auto shown = [](const std::string& name) { return holdsEngineText(name) ? std::string("?") : name; };
    if (index < static_cast<int>(names.size())) {
        linphone_core_set_video_device(core_, names[index].c_str());
        info("Using video device " + shown(names[index]));
    } else {
        info("No video device " + std::to_string(index) + "; keeping " +
             shown(text(linphone_core_get_video_device(core_))));
    }
}

SipEngine::CallInfo* SipEngine::track(LinphoneCall* call, bool outgoing) {
    if (CallInfo* known = find(call))
        return known;
    auto entry = std::make_unique<CallInfo>();
    entry->call = linphone_call_ref(call);
    entry->outgoing = outgoing;
    entry->id = ++lastCallId_;
    calls_.push_back(std::move(entry));
    return calls_.back().get();
}

SipEngine::CallInfo* SipEngine::find(LinphoneCall* call) {
    for (auto& entry : calls_)
        if (entry->call == call)
            return entry.get();
    return nullptr;
}

// The call that commands act on: liblinphone's current call, else the newest call still going on.
SipEngine::CallInfo* SipEngine::activeCall() {
    if (LinphoneCall* current = linphone_core_get_current_call(core_))
        if (CallInfo* known = find(current); known && !known->reported)
            return known;
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (!(*it)->reported)
            return it->get();
    return nullptr;
}

SipEngine::CallInfo* SipEngine::callNumbered(int callId) {
    for (auto& entry : calls_)
        if (entry->id == callId && !entry->reported)
            return entry.get();
    return nullptr;
}

void SipEngine::emitFor(const CallInfo& call, EngineEvent event) {
    event.callId = call.id;
    emit(event);
}

void SipEngine::endCall(CallInfo& call) {
    call.endedByUs = true;
    call.pendingDigits.clear();
    call.pendingCodes.clear();
    call.terminateAfterDigits = false;
    const LinphoneCallState state = linphone_call_get_state(call.call);
    if (account_ && (state == LinphoneCallIncomingReceived || state == LinphoneCallIncomingEarlyMedia)) {
        // A SIP server may ring other desks of the same account with this call: a 6xx (liblinphone's 603
        // Decline) would end every branch there, a 486 ends only this desk's.
        linphone_call_decline(call.call, LinphoneReasonBusy);
        return;
    }
    linphone_call_terminate(call.call);
}

// The server cancelled our ringing branch because another desk of the account answered: its CANCEL carries
// the reason "SIP;cause=200" ("Call completed elsewhere").
bool SipEngine::answeredElsewhere(const CallInfo& call) const {
    if (call.outgoing || call.connected)
        return false;
    if (const LinphoneCallLog* log = linphone_call_get_call_log(call.call))
        if (linphone_call_log_get_status(log) == LinphoneCallAcceptedElsewhere)
            return true;
    const LinphoneErrorInfo* error = linphone_call_get_error_info(call.call);
    return error && linphone_error_info_get_protocol_code(error) == 200 &&
           sameText(text(linphone_error_info_get_protocol(error)), "SIP");
}

// Every call that ends prints exactly one of the two texts, or the main program would stay in its call.
void SipEngine::reportEnd(CallInfo& call) {
    if (call.reported)
        return;
    call.reported = true;
    call.pendingDigits.clear();
    call.pendingCodes.clear();
    if (!call.endedByUs) {
        const LinphoneReason reason = linphone_call_get_reason(call.call);
        if (reason != LinphoneReasonNone)
            info(std::string("Call closed: ") + linphone_reason_to_string(reason));
        EngineEvent why;
        why.kind = answeredElsewhere(call) ? EventKind::AnsweredElsewhere : EventKind::RemoteBusy;
        if (why.kind == EventKind::AnsweredElsewhere ||
            (call.outgoing && !call.connected && reason == LinphoneReasonBusy))
            emitFor(call, why);
    }
    EngineEvent end;
    end.kind = call.endedByUs ? EventKind::CallEnded : EventKind::CallTerminated;
    emitFor(call, end);
}

void SipEngine::pumpDigits(CallInfo& call, Clock::time_point now) {
    if (!call.pendingDigits.empty() && now >= call.nextDigit &&
        linphone_call_get_state(call.call) == LinphoneCallStreamsRunning) {
        const char digit = call.pendingDigits.front();
        call.pendingDigits.erase(0, 1);
        linphone_call_send_dtmf(call.call, digit);
        call.nextDigit = now + kDigitSpacing;
        call.tonesHeard = now + kLastToneTail;
        if (!call.pendingCodes.empty() && --call.pendingCodes.front().second <= 0) {
            EngineEvent sent;
            sent.kind = EventKind::DtmfSent;
            sent.digits = call.pendingCodes.front().first;
            call.pendingCodes.pop_front();
            emitFor(call, sent);
        }
    }
    if (call.terminateAfterDigits &&
        ((call.pendingDigits.empty() && now >= call.tonesHeard) || now >= call.terminateDeadline))
        endCall(call);
}

void SipEngine::iterate() {
    if (!core_)
        return;
    linphone_core_iterate(core_);
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < calls_.size(); ++i)
        if (!calls_[i]->reported) {
            pumpDigits(*calls_[i], now);
            // The frames carry no call number: while another call is on, a ring's early video would show as
            // that call's picture. The ring waits for its video until it is the only call.
            if (calls_[i]->earlyVideo && !anotherCallOn(*calls_[i])) {
                calls_[i]->earlyVideo = false;
                acceptEarlyVideo(calls_[i]->call);
            }
        }
    reportVideo();
    std::erase_if(calls_, [](const std::unique_ptr<CallInfo>& call) {
        if (call->released)
            linphone_call_unref(call->call);
        return call->released;
    });
    if (quitting_ && (!busyForQuit() || now >= quitDeadline_))
        shutdown();
}

bool SipEngine::anotherCallOn(const CallInfo& call) const {
    return std::any_of(calls_.begin(), calls_.end(), [&call](const std::unique_ptr<CallInfo>& other) {
        return other.get() != &call && !other->reported;
    });
}

void SipEngine::requestQuit() {
    if (quitting_ || !core_)
        return;
    quitting_ = true;
    quitDeadline_ = Clock::now() + kQuitGrace;
    emit(EventKind::Terminating);
    for (auto& call : calls_)
        if (!call->reported)
            endCall(*call);
    if (account_ && linphone_account_get_state(account_) == LinphoneRegistrationOk)
        doUnregister();
}

bool SipEngine::busyForQuit() const {
    for (const auto& call : calls_)
        if (!call->reported)
            return true;
    if (!account_ || !unregisterRequested_)
        return false;
    const LinphoneRegistrationState state = linphone_account_get_state(account_);
    return state == LinphoneRegistrationProgress || state == LinphoneRegistrationOk;
}

void SipEngine::shutdown() {
    if (!core_)
        return;
    // Calls still going on are ended by the core's stop; they are ours to report as ended.
    for (auto& call : calls_)
        call->endedByUs = true;
    linphone_core_clear_accounts(core_);
    linphone_core_clear_all_auth_info(core_);
    account_ = nullptr;
    linphone_core_stop(core_);
    for (auto& call : calls_) {
        reportEnd(*call);
        linphone_call_unref(call->call);
    }
    calls_.clear();
    linphone_core_unref(core_);
    core_ = nullptr;
    finished_ = true;
}

void SipEngine::onCallState(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char*) {
    SipEngine* engine = self(core);
    switch (state) {
    case LinphoneCallIncomingReceived: {
        // Accepted from the loop, not from within liblinphone's own state change.
        CallInfo* info = engine->track(call, false);
        info->earlyVideo = engine->framesOn_ && engine->options_.earlyMedia;
        EngineEvent source;
        source.kind = EventKind::IncomingCallSource;
        source.source = sourceText(sourceOf(call));
        engine->emit(source);
        EngineEvent event;
        event.kind = EventKind::IncomingCall;
        event.caller = callerOf(linphone_call_get_remote_address(call));
        engine->emitFor(*info, event);
        break;
    }
    case LinphoneCallOutgoingRinging:
        engine->info("Remote ringing");
        break;
    case LinphoneCallConnected: {
        CallInfo* info = engine->track(call, linphone_call_get_dir(call) == LinphoneCallOutgoing);
        if (info->connected)
            break;
        info->connected = true;
        EngineEvent event;
        event.kind = EventKind::CallConnected;
        event.outgoing = info->outgoing;
        event.caller = callerOf(linphone_call_get_remote_address(call));
        engine->emitFor(*info, event);
        break;
    }
    case LinphoneCallError:
    case LinphoneCallEnd:
    case LinphoneCallReleased:
        if (CallInfo* info = engine->find(call)) {
            engine->reportEnd(*info);
            // Forgotten in iterate(): this may run inside a loop over the calls (a hang-up of ours).
            info->released = state == LinphoneCallReleased;
        }
        break;
    default:
        break;
    }
}

void SipEngine::onRegistration(LinphoneCore* core, LinphoneAccount* account, LinphoneRegistrationState state,
                               const char*) {
    SipEngine* engine = self(core);
    if (account != engine->account_)
        return;
    EngineEvent event;
    event.server = engine->server_;
    switch (state) {
    case LinphoneRegistrationOk:
        event.kind = EventKind::RegistrationOk;
        break;
    case LinphoneRegistrationCleared:
        if (!engine->unregisterRequested_)
            return;
        event.kind = EventKind::Unregistered;
        break;
    case LinphoneRegistrationFailed: {
        const LinphoneReason reason = linphone_account_get_error(account);
        if (engine->unregisterRequested_) {
            engine->info("No answer to the unregistration: " + std::string(linphone_reason_to_string(reason)));
            return;
        }
        event.kind = isTimeout(reason) ? EventKind::RegistrationTimeout : EventKind::RegistrationRefused;
        if (reason != LinphoneReasonForbidden)
            event.detail = linphone_reason_to_string(reason);
        break;
    }
    default:
        return;
    }
    engine->emit(event);
}

void SipEngine::onDtmf(LinphoneCore* core, LinphoneCall*, int dtmf) {
    const char digit = static_cast<char>(dtmf);
    if (isDtmfDigit(digit))
        self(core)->info(std::string("Receiving tone ") + digit);
}

} // namespace engine
