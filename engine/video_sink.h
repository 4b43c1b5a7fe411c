#pragma once
// The engine's video display: a mediastreamer2 filter that liblinphone uses in place of its window display
// (linphone_core_set_video_display_filter). It opens no window at all; each decoded picture of the call is
// copied into the program's shared frame ring (sip/video_frame_ring.h), and the engine's loop announces the
// newest one with a VideoFrame line. The filter runs on the media ticker's thread; the loop only reads the
// ring's counters.
#include <cstddef>
#include <cstdint>

#include <linphone/core.h>

namespace engine {

class VideoSink {
public:
    // The name the filter is registered under.
    static constexpr const char* FilterName = "QorinFrameSink";

    VideoSink() = default;
    ~VideoSink();
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    // Maps the program's frame ring given as an open descriptor. False when it is no ring of this layout.
    bool open(int fd);
    // Registers the filter with the core's media factory and makes it the core's video display.
    void install(LinphoneCore* core);

    // The number of the newest frame written (0: none yet), and how many display filters have ended (each
    // video stream of a call ends its own): the loop reports changes of both.
    std::uint64_t latestFrame() const;
    std::uint64_t streamsEnded() const;

    // The filter's work, on the ticker thread: one I420 picture.
    void write(const std::uint8_t* const planes[3], const int strides[3], int width, int height);
    void streamEnded();

private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t written_ = 0; // ticker thread only
    bool tooLargeSaid_ = false;
};

} // namespace engine
