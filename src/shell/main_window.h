// The main window (label "main"): a GtkWindow holding the web view that shows
// the embedded UI. Closing it hides it; the page keeps its state.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/commands.h"

namespace ostrel::shell {

struct WindowOptions {
  std::filesystem::path website_data_dir;  // local storage and the like
  std::filesystem::path website_cache_dir;
  bool automation = false;          // driven by WebKitWebDriver
  std::function<void()> on_quit;    // Ctrl+Q, or the automation session closing the view
  std::function<void()> on_hidden;  // the window's close hid it to the tray
};

class MainWindow {
 public:
  // Main thread only. `app` and `commands` must outlive the window.
  MainWindow(const App& app, const CommandTable& commands, WindowOptions options);

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Shows the window, optionally un-minimises it, and gives it focus.
  void bring_forward(bool unminimize);
  // Runs a script in the page; main thread only.
  void evaluate(const std::string& script);
  // Before the process exits: ends the page's web session, so that WebKit
  // writes out what the page keeps in its local storage (colour scheme,
  // sidebar, saved page state) instead of losing its latest changes.
  void close_web_session();

 private:
  WindowOptions options_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
};

}  // namespace ostrel::shell
