#pragma once
// What the video source (TMJPEGDecoder) needs of a reader thread, whatever the camera speaks: the MJPEG
// reader (HTTP multipart and snapshots) and the RTSP reader.
#include <QThread>

class TVideoReader : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

    // Setting it False ends the reader promptly: a wait under way is cut short.
    virtual void SetActive(bool active) = 0;
    // The receiver is going away: nothing more is delivered to it. Followed by SetActive(false) and wait().
    virtual void Detach() = 0;
    // Someone looks at the picture (the window is shown, or a door phone rings): a camera that went away is
    // asked again at short intervals instead of the growing ones of an unwatched camera.
    virtual void SetWatched(bool watched) = 0;
};
