#pragma once

// Picks Qt Multimedia's backend for this system before the first player or probe is made; a
// choice made outside (QT_MEDIA_BACKEND) stays. Safe to call more than once.
void chooseMediaBackend();
