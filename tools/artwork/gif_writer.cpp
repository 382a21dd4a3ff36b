/*
 * Encodes a list of images as an animated GIF held in memory. The frames are converted to ARGB32,
 * their opaque colours are gathered into one shared 256-entry palette whose entry 0 is the
 * transparent colour, and each pixel is mapped to a palette index. lzw turns each frame's index
 * list into a stream of 9-bit literal codes with regular clear codes, and CodeWriter packs those
 * codes into bytes and length-prefixed sub-blocks. WriteGif then writes, in order, the header,
 * palette, loop block, optional comment, a control block and image block per frame, and the
 * trailer.
 */
#include "gif_writer.hpp"

#include <QPainter>

#include <map>

namespace quarry::artwork {

namespace {

// Writes the low 16 bits of v little-endian, low byte first; any higher bits are dropped.
void put16(QByteArray &out, int v) {
  out.append(char(v & 0xFF));
  out.append(char((v >> 8) & 0xFF));
}

// Bits to bytes, least significant bit first, in sub-blocks of 255 bytes.
class CodeWriter {
 public:
  // Each code is ORed in above the bits still pending, and whole bytes are shifted out. bits_ is
  // therefore below 8 after every call, so a 9-bit code uses at most 17 of the 32 accumulator
  // bits.
  void put(int code, int width) {
    accumulator_ |= uint32_t(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      bytes_.append(char(accumulator_ & 0xFF));
      accumulator_ >>= 8;
      bits_ -= 8;
    }
  }
  // Flushes any pending bits as one zero-padded byte, then splits the stream into blocks, each
  // prefixed with its length, and closes with a zero-length block. For example, 600 bytes become
  // blocks of 255, 255 and 90, then 0.
  QByteArray finish() {
    if (bits_ > 0) bytes_.append(char(accumulator_ & 0xFF));
    QByteArray out;
    for (qsizetype at = 0; at < bytes_.size(); at += 255) {
      const QByteArray part = bytes_.mid(at, 255);
      out.append(char(part.size()));
      out.append(part);
    }
    out.append(char(0));
    return out;
  }

 private:
  QByteArray bytes_;
  uint32_t accumulator_ = 0;
  int bits_ = 0;
};

// Image data with 8-bit codes sent as 9-bit literals and a clear code often
// enough that the decoder's table never widens the codes.
QByteArray lzw(const std::vector<uint8_t> &indices) {
  // After a clear code the next free table entry is 258, and each literal after the first adds
  // one. 250 literals therefore bring it to at most 507, short of 512, where 9-bit codes stop
  // sufficing. Every index from 0 to 255 is sent as the literal of its own value.
  constexpr int kClear = 256, kEnd = 257, kWidth = 9, kRun = 250;
  CodeWriter writer;
  writer.put(kClear, kWidth);
  int run = 0;
  for (uint8_t index : indices) {
    if (run == kRun) {
      writer.put(kClear, kWidth);
      run = 0;
    }
    writer.put(index, kWidth);
    ++run;
  }
  // An empty index list still yields a valid stream: one clear code, then the end code.
  writer.put(kEnd, kWidth);
  QByteArray out(1, char(8));  // LZW minimum code size
  out.append(writer.finish());
  return out;
}

}  // namespace

QByteArray WriteGif(QSize screen, const std::vector<GifFrame> &frames, const QString &comment) {
  // One colour table for every frame: index 0 is transparent, the others are
  // the frames' colours, reduced by Qt when there are too many.
  std::vector<QImage> argb;
  // max_width starts at 1 so the combined image built for colour reduction is never zero wide.
  int total_height = 0, max_width = 1;
  for (const GifFrame &f : frames) {
    argb.push_back(f.image.convertToFormat(QImage::Format_ARGB32));
    total_height += f.image.height();
    max_width = std::max(max_width, f.image.width());
  }
  std::map<QRgb, int> colours;
  // Only pixels with alpha of at least 128 count as colours. They are forced opaque so that
  // colours differing only in alpha share one key, and a mapped index of 0 means no index has been
  // given yet.
  for (const QImage &img : argb)
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) >= 128) colours.emplace(img.pixel(x, y) | 0xFF000000, 0);
  QList<QRgb> table{qRgb(0, 0, 0)};
  // Up to 255 distinct colours fit beside the transparent entry, taking indices 1 onwards in the
  // map's ascending RGB order.
  if (colours.size() <= 255) {
    for (auto &[rgb, index] : colours) {
      index = int(table.size());
      table << rgb;
    }
  } else {
    // With too many colours, every frame is stacked vertically on a black image so Qt can pick one
    // palette for all of them. The indices in colours stay 0 on this path, so nearest always falls
    // back to its distance search.
    QImage all(max_width, std::max(1, total_height), QImage::Format_RGB32);
    all.fill(Qt::black);
    QPainter painter(&all);
    int y = 0;
    for (const QImage &img : argb) {
      painter.drawImage(0, y, img);
      y += img.height();
    }
    painter.end();
    const QImage reduced = all.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    for (QRgb rgb : reduced.colorTable()) {
      // Only 255 entries remain after the transparent one.
      if (table.size() == 256) break;
      table << rgb;
    }
  }
  while (table.size() < 256) table << qRgb(0, 0, 0);
  // The table was padded to 256 entries just above, matching the size declared in the header. This
  // returns the recorded index for an exact opaque colour; otherwise it returns the entry from 1
  // to 255 with the smallest squared RGB distance, the lower index on ties. Entry 0 is never
  // chosen, so opaque pixels never turn transparent.
  auto nearest = [&](QRgb rgb) {
    auto found = colours.find(rgb | 0xFF000000);
    if (found != colours.end() && found->second > 0) return found->second;
    int best = 1, best_distance = INT_MAX;
    for (int i = 1; i < table.size(); ++i) {
      const int dr = qRed(rgb) - qRed(table[i]), dg = qGreen(rgb) - qGreen(table[i]),
                db = qBlue(rgb) - qBlue(table[i]);
      const int d = dr * dr + dg * dg + db * db;
      if (d < best_distance) best_distance = d, best = i;
    }
    return best;
  };

  QByteArray out("GIF89a");
  put16(out, screen.width());
  put16(out, screen.height());
  out.append(char(0xF7));  // global table of 256 colours, 8 bits each
  out.append(char(0));     // background colour index
  out.append(char(0));     // pixel aspect ratio
  for (QRgb rgb : table) {
    out.append(char(qRed(rgb)));
    out.append(char(qGreen(rgb)));
    out.append(char(qBlue(rgb)));
  }
  out.append(QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));  // loop forever
  if (!comment.isEmpty()) {
    // The Latin-1 text is cut to 255 bytes so it fits one sub-block whose length is a single byte,
    // followed by the zero terminator.
    const QByteArray text = comment.toLatin1().left(255);
    out.append(char(0x21));
    out.append(char(0xFE));
    out.append(char(text.size()));
    out.append(text);
    out.append(char(0));
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const GifFrame &f = frames[i];
    const QImage &img = argb[i];
    out.append(char(0x21));
    out.append(char(0xF9));
    out.append(char(4));
    // Disposal goes in bits 2 to 4 of the packed byte, keeping only its low three bits; bit 0
    // marks index 0 as transparent.
    out.append(char(((f.disposal & 7) << 2) | 1));  // transparent index given
    put16(out, f.delay);
    out.append(char(0));  // transparent index
    out.append(char(0));
    out.append(char(0x2C));
    put16(out, f.at.x());
    put16(out, f.at.y());
    put16(out, img.width());
    put16(out, img.height());
    out.append(char(0));  // no local table, not interlaced
    std::vector<uint8_t> indices;
    indices.reserve(size_t(img.width()) * img.height());
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QRgb p = img.pixel(x, y);
        // Alpha below 128 gives the transparent index 0, the same threshold used when colours were
        // collected.
        indices.push_back(qAlpha(p) < 128 ? 0 : uint8_t(nearest(p)));
      }
    out.append(lzw(indices));
  }
  // Trailer byte that closes the file.
  out.append(char(0x3B));
  return out;
}

}  // namespace quarry::artwork
