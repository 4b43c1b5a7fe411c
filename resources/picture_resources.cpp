#include "resources/picture_resources.h"

#include <QtGlobal>

// Outside any namespace: Q_INIT_RESOURCE declares the generated function.
static bool registerPictures() {
    Q_INIT_RESOURCE(pictures);
    return true;
}

void InitPictureResources() {
    // The static library's registration would be dropped by the linker unless something refers to it.
    [[maybe_unused]] static const bool registered = registerPictures();
}
