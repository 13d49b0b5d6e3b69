/*
 * Turns a text into a grid of QR modules, paints that grid into an image or a widget, and reads
 * texts back out of pictures. The grid from encodeQrCode feeds both renderQrCode and QrCodeView,
 * and an empty grid is their shared sign that there is nothing to draw. The free functions keep no
 * state; the view holds the last text with its grid, so painting never encodes.
 */
#include "features/sync/presentation/pairing_qr_code.h"

#include <QPainter>

// Texts of codes as UTF-8 std::string.
#ifndef ZX_USE_UTF8
#define ZX_USE_UTF8
#endif
#include <ReadBarcode.h>
#include <qrencode.h>

#include <memory>

namespace qv {

QrMatrix encodeQrCode(const std::string& text) {
    QrMatrix out;
    if (text.empty()) return out;
    // Version 0 lets libqrencode choose the smallest symbol that fits. The text is passed as a C
    // string, so it ends at the first NUL byte.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                    QRcode_free);
    if (!code) return out;
    out.size = code->width;
    out.dark.resize(static_cast<std::size_t>(out.size) * static_cast<std::size_t>(out.size));
    // Only the lowest bit of a libqrencode byte says dark or light; the others describe the
    // module's role and must be masked off.
    for (std::size_t i = 0; i < out.dark.size(); ++i) out.dark[i] = (code->data[i] & 1) != 0;
    return out;
}

QImage renderQrCode(const QrMatrix& matrix, int module) {
    if (matrix.empty() || module < 1) return {};
    constexpr int kQuietZone = 4;
    const int side = (matrix.size + 2 * kQuietZone) * module;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < matrix.size; ++y)
        for (int x = 0; x < matrix.size; ++x)
            if (matrix.at(x, y))
                for (int dy = 0; dy < module; ++dy) {
                    // With module 3, grid cell (0, 0) fills rows and columns 12 to 14, just inside
                    // the quiet zone.
                    uchar* row = image.scanLine((y + kQuietZone) * module + dy);
                    for (int dx = 0; dx < module; ++dx) row[(x + kQuietZone) * module + dx] = 0;
                }
    return image;
}

std::vector<std::string> readQrCodes(const QImage& picture) {
    std::vector<std::string> out;
    if (picture.isNull()) return out;
    // A photo of a screen needs no more than this to find a code; larger pictures only cost time.
    constexpr int kMaxSide = 2400;
    QImage image = picture;
    if (image.width() > kMaxSide || image.height() > kMaxSide)
        image = image.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_Grayscale8);
    // The view borrows the pixels, so `image` must outlive the reading. The stride is passed
    // because QImage pads its rows.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(image.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    for (const auto& result : ZXing::ReadBarcodes(view, hints))
        if (result.isValid()) out.push_back(result.text());
    return out;
}

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) {
    setObjectName("QrCodeView");
    setMinimumSize(200, 200);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QrCodeView::setText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    matrix_ = encodeQrCode(text);
    update();
}

QSize QrCodeView::sizeHint() const {
    return {232, 232};
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const QRectF card(0, 0, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 12, 12);
    if (matrix_.empty()) return;
    // Whole pixels per module keep the edges sharp; the rest is quiet zone.
    const int modules = matrix_.size + 8;
    // For side 232 and a grid of 21: 232 / 29 gives 8 pixels per module, and the offset is (232 -
    // 168) / 2 = 32.
    const int module = std::max(1, side / modules);
    const int offset = (side - module * matrix_.size) / 2;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::black);
    for (int y = 0; y < matrix_.size; ++y)
        for (int x = 0; x < matrix_.size; ++x)
            if (matrix_.at(x, y)) p.drawRect(offset + x * module, offset + y * module, module, module);
}

}  // namespace qv
