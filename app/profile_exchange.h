// The four exchange-file commands of the key and macro pages: each asks for
// the file through the page's chooser, then reads or writes it with the
// store's exchange functions.
#pragma once

#include "app/profile_rules.h"
#include "app/profile_ui.h"
#include "store/exchange.h"
#include "store/profile_store.h"

// True when a file was written (exports) or the chosen file exists (imports).
bool ExportProfile(ProfileRules& rules, FileChooser& files);
bool ImportProfile(ProfileRules& rules, EntryList& macros, FileChooser& files);
bool ExportMacro(ProfileStore& store, EntryList& macros, MessagePrompt& prompt, FileChooser& files);
bool ImportMacros(ProfileStore& store, EntryList& macros, FileChooser& files);
