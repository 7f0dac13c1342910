// Builds without GTK and WebKitGTK have no desktop window; the program then
// serves the page on loopback instead.

#include "tunivo/shell/window.h"

namespace tunivo::shell {

struct WindowShell::Impl {};

bool WindowShell::Available() { return false; }

WindowShell::WindowShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowShell::~WindowShell() = default;

utilx::Result<std::shared_ptr<WindowShell>> WindowShell::Create(WindowOptions) {
  return utilx::Fail(utilx::Error::New("window: not built with a desktop window"));
}

std::shared_ptr<Dialogs> WindowShell::NativeDialogs() { return nullptr; }

utilx::Status WindowShell::Run(Bridge&, std::shared_ptr<RequestHandler>) {
  return utilx::Fail(utilx::Error::New("window: not built with a desktop window"));
}

void WindowShell::Quit() {}

bool WindowShell::IsMaximised() const { return false; }

}  // namespace tunivo::shell
