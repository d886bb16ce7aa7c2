/*
 * Keeps a page's commands in a map from command to button, so that RunCommand and a click both end
 * in PageCommand. The button's enabled state decides whether RunCommand goes ahead, and an unbound
 * command counts as not allowed.
 */
#include "pages/ui/TaviPageFrame.h"

#include <QAbstractButton>

TTaviPageFrame::TTaviPageFrame(const TTaviPageContext& context, QWidget* parent)
    : QFrame(parent), context_(context) {}

bool TTaviPageFrame::HasCommand(TTaviCommandId command) const {
  return commands_.count(command) > 0;
}

bool TTaviPageFrame::CommandEnabled(TTaviCommandId command) const {
  auto it = commands_.find(command);
  return it != commands_.end() && it->second->isEnabled();
}

std::string TTaviPageFrame::CommandHint(TTaviCommandId command) const {
  auto it = commands_.find(command);
  return it == commands_.end() ? std::string() : it->second->toolTip().toStdString();
}

bool TTaviPageFrame::RunCommand(TTaviCommandId command) {
  if (!CommandEnabled(command)) return false;
  PageCommand(command);
  return true;
}

void TTaviPageFrame::BindCommand(TTaviCommandId command, QAbstractButton* button) {
  // Binding a command again replaces the button asked for state and hint, but the earlier button's
  // click stays connected.
  commands_[command] = button;
  connect(button, &QAbstractButton::clicked, this, [this, command] { PageCommand(command); });
}
