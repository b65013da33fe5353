/*
 * Registers the editor's artwork resource, its two page creators and the missing-content page; the
 * artwork and the two page registrars sit in function-local statics, so those run only on the
 * first call.
 */
#include "BrevandoEditorRegistration.h"

#include "MissingContentPage.h"
#include "PlayPage.h"
#include "SetupPage.h"

#include <QtGlobal>

// Q_INIT_RESOURCE needs the global namespace.
static void initBrevandoArtwork() { Q_INIT_RESOURCE(brevandoart); }

namespace {
Page* createPlayPage(QWidget* parent) { return new PlayPage(parent); }
Page* createSetupPage(QWidget* parent) { return new SetupPage(parent); }
} // namespace

void registerBrevandoArtwork()
{
    // The comma expression runs the resource initialisation inside the static's initialiser; C++
    // makes that initialisation thread-safe, so concurrent first calls still register once.
    static const bool registered = (initBrevandoArtwork(), true);
    (void)registered;
}

void registerBrevandoPages()
{
    static const PageFactory::Registrar play("PlayPage", &createPlayPage);
    static const PageFactory::Registrar setup("SetupPage", &createSetupPage);
    registerMissingContentPage();
}
