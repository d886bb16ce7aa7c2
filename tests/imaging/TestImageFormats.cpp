// Every file type the image dialogs offer has a reader: the program's own
// (FITS, XISF, camera RAW) or one of Qt's image plugins, which the package
// must bring along (TIFF comes with qt6-image-formats-plugins, not with Qt).

#include <QImageReader>
#include <algorithm>
#include <set>

#include "TaviTestSupport.h"
#include "common/TaviText.h"
#include "imaging/TaviCaptureImage.h"
#include "imaging/TaviImageLoad.h"

namespace {

// The lower-case extensions (with their dot) of the dialogs' filter.
std::set<std::string> OfferedExtensions() {
  std::set<std::string> extensions;
  const std::string filter = kImageFilesFilter;
  for (const std::string& pattern : SplitText(filter.substr(filter.find('|') + 1), ';'))
    extensions.insert(LowerCase(pattern.substr(pattern.find('.'))));
  return extensions;
}

}  // namespace

TEST(ImageFormats, QtHasAReaderForEveryCommonFormatOffered) {
  std::set<std::string> qtFormats;
  for (const QByteArray& format : QImageReader::supportedImageFormats())
    qtFormats.insert(format.toLower().toStdString());
  std::set<std::string> common;
  for (const std::string& ext : OfferedExtensions()) {
    const std::string name = "frame" + ext;
    if (IsFitsFile(name) || ext == ".xisf" || IsRawFile(name)) continue;
    // Everything else goes to Qt's readers.
    EXPECT_TRUE(IsCommonImageExtension(ext)) << ext << " is offered, but no reader takes it";
    common.insert(ext);
    EXPECT_TRUE(qtFormats.count(ext.substr(1))) << "no Qt image plugin reads " << ext;
  }
  const std::set<std::string> promised{".bmp", ".jpeg", ".jpg", ".png", ".tif", ".tiff"};
  EXPECT_TRUE(std::includes(common.begin(), common.end(), promised.begin(), promised.end()));
}
