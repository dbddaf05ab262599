#include "codecs/picture_rows.h"

#include <cstring>
#include <utility>

namespace tessellor::codecs {

namespace {

class RasterRows : public PictureRows {
public:
    explicit RasterRows(Raster picture) : m_picture(std::move(picture)) {}

    int width() const override { return m_picture.width(); }
    int height() const override { return m_picture.height(); }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        const auto rowBytes = static_cast<std::size_t>(m_picture.width()) * 3;
        for (int y = 0; y < count; ++y) {
            std::memcpy(first + static_cast<std::size_t>(y) * stride, m_picture.row(m_next + y),
                        rowBytes);
        }
        m_next += count;
    }

    std::optional<Raster> releaseWhole() override {
        if (m_next != 0) {
            return std::nullopt;
        }
        m_next = m_picture.height();
        return std::move(m_picture);
    }

private:
    Raster m_picture;
    int m_next = 0;
};

}  // namespace

std::unique_ptr<PictureRows> rowsOf(Raster picture) {
    return std::make_unique<RasterRows>(std::move(picture));
}

Raster readAllRows(PictureRows& rows) {
    if (std::optional<Raster> whole = rows.releaseWhole()) {
        return std::move(*whole);
    }
    Raster raster = Raster::unfilled(rows.width(), rows.height());
    if (!raster.empty()) {
        rows.read(raster.row(0), raster.stride(), raster.height());
    }
    return raster;
}

}  // namespace tessellor::codecs
