/*
 * Keeps a per-thread pointer to the request being handled; each scope restores the one it
 * replaced, so scopes nest.
 */
#include "engine/web/Exchange.h"

namespace tavro::engine::web {
namespace {

thread_local Exchange* current = nullptr;

}  // namespace

Exchange* CurrentExchange() { return current; }

ExchangeScope::ExchangeScope(Exchange& exchange) : outer_(current) { current = &exchange; }

ExchangeScope::~ExchangeScope() { current = outer_; }

}  // namespace tavro::engine::web
