#pragma once

#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

namespace qv {

// The modules of a QR code, row by row (true: dark), without the quiet zone.
struct QrMatrix {
    int size = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
    bool empty() const { return size == 0; }
};

// The QR code of a UTF-8 text (error correction M); empty when the text does not fit.
QrMatrix encodeQrCode(const std::string& text);
// Dark modules on white, `module` pixels each, with the standard four-module quiet zone.
QImage renderQrCode(const QrMatrix& matrix, int module);
// The texts (UTF-8) of the QR codes found in the picture; very large pictures are scaled down first.
std::vector<std::string> readQrCodes(const QImage& image);

// Draws a QR code as large as it fits, always dark on white so that it scans in the dark theme too.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(QWidget* parent = nullptr);
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string text_;
    QrMatrix matrix_;
};

}  // namespace qv
