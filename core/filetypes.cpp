/*
 * Makes the program's two file types and loads, on first use, the folder and document pictures of
 * the rows. The types are set once by Initialize_ into shared pointers; each picture is cached in
 * its own static, which Load fills only when the file opened as a picture.
 */
#include "core/filetypes.h"

#include "platform/base/files/folderitem.h"

namespace FileTypes {

platform::Ref<platform::FileType> pText;
platform::Ref<platform::FileType> pSpecialAny;

namespace {

// Builds a type from its name and its Mac type and creator codes, with no other field set.
platform::Ref<platform::FileType> Make(const char *name, const char *macType, const char *creator)
{
    auto type = platform::New<platform::FileType>();
    type->Name = name;
    type->MacType = macType;
    type->MacCreator = creator;
    return type;
}

} // namespace

void Initialize_()
{
    pText = Make("text", "TEXT", "R*ch");
    pSpecialAny = Make("special/any", "????", "????");
}

} // namespace FileTypes

namespace {

// Gives the cached picture when there is one; otherwise looks in the application folder's
// Resources child. Any step that yields nothing leaves the cache empty, so the next call starts
// over.
platform::Ref<platform::Picture> Load(platform::Ref<platform::Picture> &cache, const char *file)
{
    if (cache)
        return cache;
    auto resources = platform::ApplicationFolder();
    if (resources)
        resources = resources->Child("Resources");
    if (resources)
        cache = resources->Child(file)->OpenAsPicture();
    // Transparent is set once, on the first load; a cached picture is returned untouched.
    if (cache)
        cache->Transparent = 1;
    return cache;
}

platform::Ref<platform::Picture> g_folderPicture;
platform::Ref<platform::Picture> g_documentPicture;

} // namespace

platform::Ref<platform::Picture> Folder() { return Load(g_folderPicture, "Folder.bmp"); }

platform::Ref<platform::Picture> Document() { return Load(g_documentPicture, "Document.bmp"); }
