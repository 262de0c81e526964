/*
 * Builds the main window, the splash and the image-list commands around one context, and routes
 * the main window's splash request to the splash.
 */
#include "Program.h"

#include "app/Form1.h"
#include "imagelist/ImageListCommands.h"
#include "splash/Splash.h"

namespace tolvane {

Program::Program(AppContext& context)
    : form1_(std::make_unique<Form1>(context)),
      splash_(std::make_unique<Splash>(context)),
      imageList_(new ImageListCommands(*form1_)) {
    form1_->splashShow = [this] { splash_->SplashShow(); };
}

Program::~Program() = default;

void Program::start() {
    // Loads before showing, so the window is set up when first seen.
    form1_->Form_Load();
    form1_->show();
}

}  // namespace tolvane
