#pragma once

// What the piano registers before any patch is built. Static libraries drop
// their initialisers, so the init object calls these; each acts once per
// process (thread-safe) and later calls change nothing.

// The compiled-in resources: factory patches and rooms, the plug-in
// configuration and the default MIDI assignments.
void registerBrevandoResources();
// The sampler library (file and document types, "ProSampler", the built-in
// modules, cell defaults) and the creators of every built-in module family:
// effects, voice and pitch effects, MIDI parts, synthesizers and players,
// sequencers. False when the library's file types could not be registered.
bool registerBrevandoModules();
