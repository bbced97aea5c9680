#include "app/video_signal_emitter.h"

VideoSignalEmitter &video_signal_emitter()
{
    // Never deleted: it must outlive every window and every late emit.
    static VideoSignalEmitter *const instance = new VideoSignalEmitter;
    return *instance;
}
