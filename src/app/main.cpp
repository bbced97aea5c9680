#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include "app/app_setup.h"
#include "app/single_instance.h"
#include "app/toolbox_app.h"
#include "app/video_signal_emitter.h"
#include "app/warm_up.h"
#include "build_config.h"
#include "catalogue/cache_manager.h"
#include "catalogue/services.h"
#include "common/background_work.h"
#include "common/diagnostics.h"
#include "net/proxy_resolver.h"
#include "widgets/partial_download.h"

int main(int argc, char *argv[])
{
    cache_manager();
    video_signal_emitter();

    // The name places the log file (AppLocalDataLocation), whatever the executable is called.
    QCoreApplication::setApplicationName(QStringLiteral("qorvane-toolbox"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOOLBOX_VERSION));
    app_setup::before_application();
    QApplication app(argc, argv);
    app_setup::after_application();
    // Without a console on Windows, the log file is the only record of the diagnostic lines.
    // A folder that cannot be written leaves them on standard output alone.
    const QString data_folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    diag::open_log_file(data_folder);

    // A second start in the same session brings the running window to the front and ends,
    // before it asks the service host for anything.
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Role::Handed) {
        diag::line(QStringLiteral("程序已在运行，已切换到已打开的窗口"));
        return 0;
    }

    // The last good catalogue, for a start without the service host; the key that marks the
    // notes of kept partial downloads as this installation's, so that a later run resumes them.
    if (!data_folder.isEmpty()) {
        DataService::set_copies_folder(QDir(data_folder).filePath(QStringLiteral("catalogue")));
        PartialDownload::set_key_folder(data_folder);
    }
    // Reads the settings file's proxy choice (its line goes to the log) before any request.
    net::ProxyResolver::instance();
    quick_preload();

    int exit_code = 0;
    {
        ToolboxApp window;
        QObject::connect(&instance, &SingleInstance::activation_requested, &window,
                         [&window] { SingleInstance::bring_to_front(&window); });
        window.show();
        exit_code = app.exec();
    }
    instance.release();

    // A thread the process abandons (the warm-up, a loader whose dialog closed) may still be
    // inside the HTTP client or the cache; static destructors must not run under it.
    if (background_work::running().load() > 0) {
        std::fflush(stdout);
        std::_Exit(exit_code);
    }
    return exit_code;
}
