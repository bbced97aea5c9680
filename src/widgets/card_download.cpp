// The card's download operations: progress dialog, worker wiring, outcome boxes.
#include "widgets/tool_card.h"

void ToolCard::handle_download() {}
void ToolCard::update_download_progress(int) {}
void ToolCard::on_download_complete() {}
void ToolCard::on_download_error(const QString &) {}
void ToolCard::cancel_download() {}
void ToolCard::cleanup_download() {}
