#include "shell/ui/TaviAboutFormUnit.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <memory>

#include "shell/TaviAboutModel.h"
#include "shell/ui/TaviFormFit.h"

namespace {

constexpr int kDesignWidth = 525;
constexpr int kDesignHeight = 352;
constexpr int kIconSize = 80;

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* CentredLabel(QWidget* parent, const char* name, const std::string& text) {
  auto* label = new QLabel(Q(text), parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

// The application's icon in the size nearest to the picture's, else our own.
QImage IconImage(int size) {
  QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) {
    QImage image = icon.pixmap(QSize(size, size)).toImage();
    if (!image.isNull()) return image;
  }
  return AppIconImage(size);
}

}  // namespace

TTaviAboutForm::TTaviAboutForm(QWidget* owner, const std::string& title,
                               const std::string& description, const std::string& role,
                               const std::string& version)
    : QDialog(owner) {
  setObjectName("TaviAboutForm");
  setWindowTitle(Q(AboutCaption(title)));
  ImageIcon = new QLabel(this);
  ImageIcon->setObjectName("ImageIcon");
  ImageIcon->setAlignment(Qt::AlignCenter);
  lbTitle = CentredLabel(this, "lbTitle", title);
  QFont big = lbTitle->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.7);
  lbTitle->setFont(big);
  lbVersion = CentredLabel(this, "lbVersion", AboutVersionLine(version));
  QFont bold = lbVersion->font();
  bold.setBold(true);
  lbVersion->setFont(bold);
  lbDescription = CentredLabel(this, "lbDescription", description);
  lbDescription->setWordWrap(true);
  lbBuild = CentredLabel(this, "lbBuild", AboutBuildLine(role));
  QPalette grey = lbBuild->palette();
  grey.setColor(QPalette::WindowText, grey.color(QPalette::Disabled, QPalette::WindowText));
  lbBuild->setPalette(grey);
  btClose = new QPushButton("Close", this);
  btClose->setObjectName("btClose");
  btClose->setDefault(true);
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
  PlaceControls();
  int size = ScaleValue(this, kIconSize);
  ImageIcon->setPixmap(
      QPixmap::fromImage(BlendOntoBackground(IconImage(size), palette().color(QPalette::Window))));
}

// The design's column: the controls stand one below the other, each as high
// as its font needs.
void TTaviAboutForm::PlaceControls() {
  const int w = ScaleValue(this, kDesignWidth);
  const int margin = ScaleValue(this, 16);
  const int inner = w - 2 * margin;
  auto lineHeight = [](QWidget* c) { return c->fontMetrics().height() + 4; };
  int y = margin;
  ImageIcon->setGeometry((w - ScaleValue(this, kIconSize)) / 2, y, ScaleValue(this, kIconSize),
                         ScaleValue(this, kIconSize));
  y += ImageIcon->height() + ScaleValue(this, 10);
  lbTitle->setGeometry(margin, y, inner, lineHeight(lbTitle));
  y += lbTitle->height() + ScaleValue(this, 4);
  lbVersion->setGeometry(margin, y, inner, lineHeight(lbVersion));
  y += lbVersion->height() + ScaleValue(this, 12);
  lbDescription->setGeometry(margin, y, inner, 2 * lineHeight(lbDescription));
  y += lbDescription->height() + ScaleValue(this, 12);
  lbBuild->setGeometry(margin, y, inner, lineHeight(lbBuild));
  y += lbBuild->height() + ScaleValue(this, 16);
  QSize button = btClose->sizeHint().expandedTo(QSize(ScaleValue(this, 90), 0));
  int h = std::max(ScaleValue(this, kDesignHeight), y + button.height() + margin);
  btClose->setGeometry((w - button.width()) / 2, h - margin - button.height(), button.width(),
                       button.height());
  setFixedSize(w, h);
}

void TTaviAboutForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!grown_) {
    grown_ = true;
    GrowLabelToText(lbDescription);
  }
}

TTaviAboutForm* CreateAboutForm(QWidget* owner, const std::string& title,
                                const std::string& description, const std::string& role,
                                const std::string& version) {
  return new TTaviAboutForm(owner, title, description, role, version);
}

void ShowAbout(QWidget* owner, const std::string& title, const std::string& description,
               const std::string& role, const std::string& version) {
  std::unique_ptr<TTaviAboutForm> form(CreateAboutForm(owner, title, description, role, version));
  form->exec();
}
