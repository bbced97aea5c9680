// ffprobe's standard output turned into a duration and the two frame rates, as the probe reads
// it: the raw bytes are decoded first, then parsed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "video/video_duration_thread.h"

using outcome::Result;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString output = VideoDurationThread::decode_output(bytes);
    const Result<VideoDurationThread::ProbeInfo> probed = VideoDurationThread::parse_probe_output(output);
    if (probed.ok()) {
        // The player divides by the rate and paces by the duration: an accepted probe must give
        // a positive finite duration and rates that are numbers.
        const VideoDurationThread::ProbeInfo &info = probed.value();
        if (!(info.duration > 0) || !std::isfinite(info.duration) || std::isnan(info.display_rate)
            || std::isnan(info.playback_rate))
            std::abort();
    } else if (probed.message().isEmpty()) {
        std::abort();
    }
    return 0;
}
