/*
 * Copies each decoded call picture into a shared-memory frame ring and counts ended display
 * streams. open maps the ring and publishes the sink through a process-wide atomic pointer,
 * because the filter callbacks get no sink from the media factory. The callbacks load that pointer
 * on the ticker thread. write fills one slot under an odd/even sequence number and then raises the
 * ring's latest counter, which latestFrame reads for the loop. Before open succeeds, pictures are
 * freed uncopied.
 */
#include "engine/video_sink.h"

#include "sip/video_frame_ring.h"

#include <atomic>
#include <cstdio>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/msvideo.h>

namespace engine {

namespace ring = video_frame_ring;

namespace {

// The filter objects are made by the media factory, which knows nothing of the sink: the engine has one.
std::atomic<VideoSink*> theSink{nullptr};
// Shared by every sink: streamEnded increments this global rather than a member.
std::atomic<std::uint64_t> endedStreams{0};

// Drains input 0 completely on every tick and frees each message whether or not it was copied, so
// the queue cannot grow while no sink is open or a buffer fails to parse.
void process(MSFilter* filter) {
    VideoSink* sink = theSink.load(std::memory_order_acquire);
    // Only the remote picture (input 0) is the door phone's; a self view on input 1 is dropped.
    while (mblk_t* message = ms_queue_get(filter->inputs[0])) {
        MSPicture picture;
        if (sink && ms_yuv_buf_init_from_mblk(&picture, message) == 0) {
            const std::uint8_t* const planes[3] = {picture.planes[0], picture.planes[1], picture.planes[2]};
            sink->write(planes, picture.strides, picture.w, picture.h);
        }
        freemsg(message);
    }
    if (filter->inputs[1])
        ms_queue_flush(filter->inputs[1]);
}

void postprocess(MSFilter*) {
    if (VideoSink* sink = theSink.load(std::memory_order_acquire))
        sink->streamEnded();
}

// Two inputs (remote picture, self view) and no outputs; only process and postprocess are set.
MSFilterDesc description = {
    MS_FILTER_PLUGIN_ID,
    VideoSink::FilterName,
    "Hands decoded pictures to the program through shared memory",
    MS_FILTER_OTHER,
    nullptr,
    2,
    0,
    nullptr,
    nullptr,
    process,
    postprocess,
    nullptr,
    nullptr,
    0,
};

} // namespace

// The pointer is cleared only if it still names this sink, so destroying another sink leaves the
// published one in place.
VideoSink::~VideoSink() {
    VideoSink* self = this;
    theSink.compare_exchange_strong(self, nullptr);
    if (memory_)
        ::munmap(memory_, size_);
}

bool VideoSink::open(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(ring::TotalBytes))
        return false;
    void* memory = ::mmap(nullptr, ring::TotalBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED)
        return false;
    if (!ring::Matches(memory, ring::TotalBytes)) {
        ::munmap(memory, ring::TotalBytes);
        return false;
    }
    memory_ = memory;
    size_ = ring::TotalBytes;
    // Continuing from the ring's current latest keeps frame numbers from repeating for a reader.
    written_ = ring::HeaderOf(memory_)->latest.load(std::memory_order_acquire);
    theSink.store(this, std::memory_order_release);
    return true;
}

void VideoSink::install(LinphoneCore* core) {
    // The filter is registered with the factory on the first call only; every call selects it by
    // name.
    static bool registered = false;
    if (!registered) {
        ms_factory_register_filter(linphone_core_get_ms_factory(core), &description);
        registered = true;
    }
    linphone_core_set_video_display_filter(core, FilterName);
}

std::uint64_t VideoSink::latestFrame() const {
    return memory_ ? ring::HeaderOf(memory_)->latest.load(std::memory_order_acquire) : 0;
}

std::uint64_t VideoSink::streamsEnded() const {
    return endedStreams.load(std::memory_order_acquire);
}

void VideoSink::streamEnded() {
    endedStreams.fetch_add(1, std::memory_order_acq_rel);
}

void VideoSink::write(const std::uint8_t* const planes[3], const int strides[3], int width, int height) {
    if (!memory_ || width <= 0 || height <= 0)
        return;
    if (static_cast<std::uint32_t>(width) > ring::MaxWidth || static_cast<std::uint32_t>(height) > ring::MaxHeight) {
        if (!tooLargeSaid_)
            std::fprintf(stderr, "video frame of %dx%d is larger than the frame ring takes\n", width, height);
        tooLargeSaid_ = true;
        return;
    }
    // With written_ = 4 the next frame is 5, and its sequence goes 9 (odd: being written) then 10.
    // A reader seeing an odd or changed value discards its copy.
    const std::uint64_t frame = written_ + 1;
    const std::uint32_t slot = ring::SlotOf(frame);
    ring::SlotHeader* header = ring::SlotHeaderOf(memory_, slot);
    header->sequence.store(2 * frame - 1, std::memory_order_relaxed);
    // The fence orders the odd sequence before the size and pixel stores below.
    std::atomic_thread_fence(std::memory_order_release);
    header->width = static_cast<std::uint32_t>(width);
    header->height = static_cast<std::uint32_t>(height);
    unsigned char* out = ring::PixelsOf(memory_, slot);
    // I420: a full Y plane, then U and V at half size rounded up (5x3 gives 3x2). Rows are packed
    // without source stride padding.
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? width : (width + 1) / 2;
        const int h = plane == 0 ? height : (height + 1) / 2;
        for (int row = 0; row < h; ++row, out += w)
            std::memcpy(out, planes[plane] + static_cast<std::ptrdiff_t>(row) * strides[plane],
                        static_cast<std::size_t>(w));
    }
    // The sequence goes even before latest moves, so the slot is complete once its number is
    // announced.
    header->sequence.store(2 * frame, std::memory_order_release);
    ring::HeaderOf(memory_)->latest.store(frame, std::memory_order_release);
    written_ = frame;
}

} // namespace engine
