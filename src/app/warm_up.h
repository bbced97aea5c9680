#pragma once

// Starts the detached background thread that fills the catalogue cache, and returns at once.
void quick_preload();
