#pragma once

// What the piano's editor registers; each acts once per process (thread-safe)
// and later calls change nothing. The init object and the editor call them,
// as static libraries drop their initialisers.

// The editor's images (resource "brevandoart").
void registerBrevandoArtwork();
// The page creators "PlayPage", "SetupPage" and "MissingContentPage".
void registerBrevandoPages();
