/*
 * Answers WebKit's requests for the application's own scheme from the in-memory asset table. Each
 * request passes a check of its address, then a path lookup, and ends exactly once, with an error
 * or with a complete response. The table's address travels through WebKit as untyped user data.
 */
#include "linux/asset_scheme.h"

#include <string>

#include "linux/page_bridge.h"

namespace rizori::linux_shell {

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer raw) {
    const auto* assets = static_cast<const AssetTable*>(raw);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_local_page(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        // WebKit keeps its own copy of the error, so this one is still ours to free.
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const AssetLookup found = lookup_asset(*assets, path ? path : "/");
    if (!found.asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, found.error.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const Asset& asset = *found.asset;
    // Copies the asset's bytes, so the stream doesn't depend on the table while WebKit reads it.
    GBytes* bytes = g_bytes_new(asset.bytes.data(), asset.bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference; likewise the response keeps the stream and the request
    // keeps the response, so each local reference is dropped once handed on.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.bytes.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset.mime_type.c_str());
    // The page sees the type in the response headers too, as it would from a web server.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", asset.mime_type.c_str());
    soup_message_headers_replace(headers, "Content-Length",
                                 std::to_string(asset.bytes.size()).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

// Only the table's address is stored and no destroy callback is given, so `assets` must outlive
// every request the context serves. The const_cast merely fits the gpointer parameter; serve_asset
// restores the const.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets) {
    webkit_web_context_register_uri_scheme(context, k_app_scheme.data(), &serve_asset,
                                           const_cast<AssetTable*>(&assets), nullptr);
}

}  // namespace rizori::linux_shell
