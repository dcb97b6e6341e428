#include "platform/media_backend.h"

// Qt's Windows backend (Media Foundation) is part of the system: nothing to choose.
void chooseMediaBackend() { }
