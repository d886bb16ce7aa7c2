#pragma once
// Finds a control of a window by its name, as the guided tour and the layout
// audit do; a missing control ends the test with its name.

#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>
#include <string>

template <class T>
T* Control(const QObject& root, const char* name) {
  T* control = root.findChild<T*>(QString::fromLatin1(name));
  if (!control) throw std::runtime_error(std::string("no control named ") + name);
  return control;
}

template <class T>
T* Control(const QObject* root, const char* name) {
  return Control<T>(*root, name);
}

template <class T, class W>
T* Control(const std::unique_ptr<W>& root, const char* name) {
  return Control<T>(*root, name);
}
