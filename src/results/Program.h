#pragma once

#include <memory>

#include "app/AppContext.h"

namespace tolvane {

class Form1;
class Splash;
class ImageListCommands;

/// The windows of one run of the program and the commands attached to
/// them, wired together.
class Program {
  public:
    explicit Program(AppContext& context);
    ~Program();

    /// Loads the main window (splash included) and shows it.
    void start();

    Form1& form1() { return *form1_; }
    Splash& splash() { return *splash_; }
    ImageListCommands& imageList() { return *imageList_; }

  private:
    std::unique_ptr<Form1> form1_;
    std::unique_ptr<Splash> splash_;
    ImageListCommands* imageList_;
};

}  // namespace tolvane
