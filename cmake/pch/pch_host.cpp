// The targets that compile a shared precompiled header have this one source.
namespace ve_pch_host {
void host() {}
}  // namespace ve_pch_host
