#pragma once

class QString;
class QWidget;

// Builds the remote picture / remote text dialog for a card and runs it modally; returns
// when the dialog closes. Throws std::exception on a failure to build or run it, which the
// card reports with its own diagnostic line.
void show_image_dialog(const QString &url, const QString &title, QWidget *parent);
void show_text_dialog(const QString &url, const QString &title, QWidget *parent);
