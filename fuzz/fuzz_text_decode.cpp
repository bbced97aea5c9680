// The remote text viewer's decoding chain: strict UTF-8, then strict GBK, then UTF-8 with
// ill-formed sequences dropped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "widgets/text_dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString text = TextLoader::decode_text(body);
    // No step of the chain invents a replacement character: one can only come from the bytes
    // of U+FFFD itself, since strict GBK refuses any byte pair that would map to it.
    if (text.contains(QChar(0xFFFD)) && !body.contains("\xEF\xBF\xBD"))
        std::abort();
    return 0;
}
