#pragma once
// The texts of the engine's reports that the program reacts to, written once for both sides: the engine
// (engine/, which prints them) and the program's evaluation of its output (sip/linphone_response.cpp, which
// tests each line for them as substrings, case-sensitive). Plain C++ without Qt or anything else of the
// project, so that the engine may include it too.
#include <array>
#include <string_view>

namespace engine_protocol {

inline constexpr std::string_view Ready = "Ready";
inline constexpr std::string_view RegistrationOn = "Registration on";
inline constexpr std::string_view Successful = "successful";
inline constexpr std::string_view FailedForbidden = "failed: Forbidden";
inline constexpr std::string_view FailedTimeout = "failed: timeout";
inline constexpr std::string_view UnregistrationOn = "Unregistration on";
inline constexpr std::string_view Done = "done";
inline constexpr std::string_view ContactingYou = "contacting you";
inline constexpr std::string_view CallAnsweredBy = "Call answered by";
inline constexpr std::string_view Connected = "Connected.";
inline constexpr std::string_view CallTerminated = "Call terminated";
inline constexpr std::string_view CallEnded = "Call ended";
inline constexpr std::string_view CallCompletedElsewhere = "Call completed elsewhere";
inline constexpr std::string_view RemoteBusy = "Remote busy";
inline constexpr std::string_view Terminating = "Terminating...";
inline constexpr std::string_view CouldNotStartUdp = "Could not start UDP transport on port";
inline constexpr std::string_view NoSoundDevice = "No sound device";
inline constexpr std::string_view UnknownCommand = "Unknown command";
inline constexpr std::string_view CommandRefused = "Command refused";
// The line just before an incoming call's "contacting you" line: where the call's signalling really came
// from (the address the engine received it from), as opposed to the address the caller claims in From.
inline constexpr std::string_view IncomingCallSource = "Incoming call source:";
// The last digit of a relay code went out in a call whose audio runs: "DTMF sent: 4 digits". Printed once
// per code line, in the order the codes were given; a code cut off by the end of its call is never reported.
inline constexpr std::string_view DtmfSent = "DTMF sent:";
// Every line about one call ends in " [call N]": N numbers the engine's calls from 1 in the order they
// began, so that with two calls at once (one talked in, one ringing) each line finds its own. The commands
// "answer N" and "terminate N" name a call the same way.
inline constexpr std::string_view CallTag = " [call ";
inline constexpr char CallTagEnd = ']';
// A "call" command placed its call: "Call placed [call N]" tells the program the new call's number.
inline constexpr std::string_view CallPlaced = "Call placed";
// A new decoded picture of a call's SIP video is in the shared frame ring (video_frame_ring.h): "Video frame:
// 42", the newest frame's number. Printed at most once per pass of the engine's loop; frames in between are
// simply replaced. Started with --frames only.
inline constexpr std::string_view VideoFrame = "Video frame:";
// A call's video stream ended: no more pictures of it come.
inline constexpr std::string_view VideoStopped = "Video stopped";
// Old engines' prompt; the program blanks it at the start of a line.
inline constexpr std::string_view Prompt = "linphonec>";

// Every text above: none of them may reach a report line through text that a remote party controls
// (display names, user names, hosts, device names).
inline constexpr std::array<std::string_view, 25> ReservedTexts = {
    Ready,         RegistrationOn,   Successful,    FailedForbidden, FailedTimeout,  UnregistrationOn,       Done,
    ContactingYou, CallAnsweredBy,   Connected,     CallTerminated,  CallEnded,      CallCompletedElsewhere, RemoteBusy,
    Terminating,   CouldNotStartUdp, NoSoundDevice, UnknownCommand,  CommandRefused, IncomingCallSource,     DtmfSent,
    CallPlaced,    VideoFrame,       VideoStopped,  Prompt,
};

} // namespace engine_protocol
