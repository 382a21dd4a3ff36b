#include "controls/resources.hpp"

#include <QFile>

namespace quarry {

QString resource_path(int id) {
  const bool animation = id == res::kBusyClip || id == res::kBusyPicture;
  return QStringLiteral(":/res/%1.%2").arg(id).arg(animation ? "gif" : "png");
}

QImage resource_image(int id) { return QImage(resource_path(id)); }

QIcon resource_icon(int id) {
  QIcon icon;
  const QString large = resource_path(id);
  if (QFile::exists(large)) icon.addFile(large);
  const QString small = QStringLiteral(":/res/%1-16.png").arg(id);
  if (QFile::exists(small)) icon.addFile(small);
  return icon;
}

}  // namespace quarry
