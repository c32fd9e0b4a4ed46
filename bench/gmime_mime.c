/* GMime beside the message reader.
 *   gmime_mime --dump FILE...        the JSON lines of mime_dump, as GMime reads the files
 *   gmime_mime --time ROUNDS FILE... reads every file ROUNDS times (each leaf part decoded) and
 *                                    prints the seconds taken
 */
#include <gmime/gmime.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void put_json_string(const char* text)
{
    putchar('"');
    /* Read as unsigned char: where plain char is signed, a UTF-8 byte such as 0xC3 would be
       negative, pass the < 0x20 test and be printed as a control escape. */
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; ++p) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p < 0x20)
            printf("\\u%04x", *p);
        else
            putchar(*p);
    }
    putchar('"');
}

/* Prints the mailboxes of a list as a JSON array. Group addresses are skipped and their members
   are not expanded; a NULL list prints []. */
static void put_addresses(InternetAddressList* list)
{
    putchar('[');
    /* Tracks whether something was printed, not the index: if entry 0 is a group and is skipped,
       an index test would put a comma before the first object. */
    int first = 1;
    int count = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (!INTERNET_ADDRESS_IS_MAILBOX(address))
            continue;
        if (!first)
            putchar(',');
        first = 0;
        printf("{\"name\":");
        put_json_string(internet_address_get_name(address));
        printf(",\"address\":");
        put_json_string(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        putchar('}');
    }
    putchar(']');
}

/* The transfer-decoded bytes of a leaf part. */
static GByteArray* leaf_bytes(GMimeObject* part)
{
    GMimeStream* memory = g_mime_stream_mem_new();
    /* An attached message has no content wrapper of its own, so it is written out whole, headers
       included. A part with no message or no content leaves the stream empty and gives zero bytes. */
    if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (inner)
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), NULL, memory);
    } else if (GMIME_IS_PART(part)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
        /* Writing the wrapper to a stream undoes the base64 or quoted-printable encoding, so size
           and digest describe the decoded content. */
        if (content)
            g_mime_data_wrapper_write_to_stream(content, memory);
    }
    /* The stream owns its array and frees it on unref, so the bytes are copied first. The caller
       frees the copy with g_byte_array_free. */
    GByteArray* bytes = g_byte_array_new();
    g_byte_array_append(bytes, g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory))->data,
                        g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory))->len);
    g_object_unref(memory);
    return bytes;
}

/* Carries the comma state from one put_leaf call to the next, since g_mime_multipart_foreach
   passes just one data pointer. */
struct leaf_list {
    int first;
};

/* Prints one leaf as a JSON object. It has the signature of a g_mime_multipart_foreach callback;
   nested multiparts are passed to it too and print nothing, because the walk goes on to their
   children itself. */
static void put_leaf(GMimeObject* parent, GMimeObject* part, gpointer data)
{
    (void)parent;
    struct leaf_list* leaves = data;
    if (GMIME_IS_MULTIPART(part))
        return;
    GByteArray* bytes = leaf_bytes(part);
    /* Sized for the largest digest OpenSSL has; SHA-256 sets length to 32, which prints as 64 hex
       digits. */
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes->data, bytes->len, digest, &length, EVP_sha256(), NULL);
    if (!leaves->first)
        putchar(',');
    leaves->first = 0;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    char* mime = g_mime_content_type_get_mime_type(type);
    char* lower = g_ascii_strdown(mime, -1);
    const char* charset = g_mime_content_type_get_parameter(type, "charset");
    /* A charset counts only on text parts; on another type, such as application/json, the
       parameter is dropped and "" is printed. Lower-casing makes UTF-8 and utf-8 compare equal
       between readers. */
    char* charsetLower = g_ascii_strdown(charset && g_mime_content_type_is_type(type, "text", "*") ? charset : "", -1);
    /* Only a GMimePart has a filename; an attached message gives NULL, which put_json_string
       prints as "". */
    const char* filename = GMIME_IS_PART(part) ? g_mime_part_get_filename(GMIME_PART(part)) : NULL;
    const char* disposition = g_mime_object_get_disposition(part);
    char* dispositionLower = g_ascii_strdown(disposition ? disposition : "", -1);
    /* Taken as the header's value, so angle brackets written in the message stay in the output. */
    const char* cid = g_mime_object_get_header(part, "Content-Id");
    printf("{\"type\":");
    put_json_string(lower);
    printf(",\"charset\":");
    put_json_string(charsetLower);
    printf(",\"filename\":");
    put_json_string(filename);
    printf(",\"disposition\":");
    put_json_string(dispositionLower);
    printf(",\"content_id\":");
    put_json_string(cid);
    printf(",\"size\":%u,\"sha256\":\"", bytes->len);
    for (unsigned int i = 0; i < length; ++i)
        printf("%02x", digest[i]);
    printf("\"}");
    /* Only the strings allocated here are freed; charset, filename, disposition and cid belong to
       the part. */
    g_free(mime);
    g_free(lower);
    g_free(charsetLower);
    g_free(dispositionLower);
    g_byte_array_free(bytes, TRUE);
}

/* Parses one file. NULL means that it could not be opened or that no message could be made from
   it; otherwise the caller owns the message and must unref it. */
static GMimeMessage* read_message(const char* path)
{
    GMimeStream* stream = g_mime_stream_fs_open(path, O_RDONLY, 0, NULL);
    if (!stream)
        return NULL;
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, NULL);
    /* The parser and the message content hold their own references to the stream, so these two can
       go while the message is still in use. */
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

/* Prints one JSON line for a file. A file that cannot be read gets a line on stderr and none on
   stdout, and the run goes on with the next one. */
static void dump(const char* path)
{
    GMimeMessage* message = read_message(path);
    if (!message) {
        fprintf(stderr, "%s: not read\n", path);
        return;
    }
    printf("{\"file\":");
    put_json_string(path);
    printf(",\"subject\":");
    put_json_string(g_mime_message_get_subject(message));
    printf(",\"from\":");
    put_addresses(g_mime_message_get_from(message));
    printf(",\"to\":");
    put_addresses(g_mime_message_get_to(message));
    printf(",\"cc\":");
    put_addresses(g_mime_message_get_cc(message));
    GDateTime* date = g_mime_message_get_date(message);
    /* Printed as Unix seconds, so the sender's time zone is lost; a message without a usable date
       prints null, not 0. */
    if (date)
        printf(",\"date\":%lld", (long long)g_date_time_to_unix(date));
    else
        printf(",\"date\":null");
    printf(",\"message_id\":");
    const char* id = g_mime_message_get_message_id(message);
    if (id) {
        /* GMime returns the id without its angle brackets; they are put back as in the header. A
           missing id prints "" rather than "<>". */
        char* bracketed = g_strdup_printf("<%s>", id);
        put_json_string(bracketed);
        g_free(bracketed);
    } else {
        put_json_string("");
    }
    printf(",\"parts\":[");
    struct leaf_list leaves = {1};
    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (body) {
        /* The walk accepts only a multipart, so a single-part body goes to put_leaf directly, with
           a NULL parent that put_leaf ignores. */
        if (GMIME_IS_MULTIPART(body))
            g_mime_multipart_foreach(GMIME_MULTIPART(body), put_leaf, &leaves);
        else
            put_leaf(NULL, body, &leaves);
    }
    printf("]}\n");
    g_object_unref(message);
}

/* The timing counterpart of put_leaf: it decodes through the same leaf_bytes but only adds the
   length to the guint64 behind data. */
static void decode_leaf(GMimeObject* parent, GMimeObject* part, gpointer data)
{
    (void)parent;
    if (GMIME_IS_MULTIPART(part))
        return;
    GByteArray* bytes = leaf_bytes(part);
    *(guint64*)data += bytes->len;
    g_byte_array_free(bytes, TRUE);
}

int main(int argc, char** argv)
{
    if (argc < 3 || (strcmp(argv[1], "--dump") != 0 && strcmp(argv[1], "--time") != 0)) {
        fprintf(stderr, "usage: gmime_mime --dump FILE... | --time ROUNDS FILE...\n");
        return 2;
    }
    g_mime_init();
    if (strcmp(argv[1], "--dump") == 0) {
        for (int i = 2; i < argc; ++i)
            dump(argv[i]);
        return 0;
    }
    int rounds = atoi(argv[2]);
    guint64 total = 0;
    struct timespec start, end;
    /* The monotonic clock is not moved by changes of the system time. The measured span covers
       opening, parsing, decoding and freeing, but not g_mime_init. */
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int round = 0; round < rounds; ++round)
        for (int i = 3; i < argc; ++i) {
            GMimeMessage* message = read_message(argv[i]);
            if (!message)
                continue;
            GMimeObject* body = g_mime_message_get_mime_part(message);
            if (body && GMIME_IS_MULTIPART(body))
                g_mime_multipart_foreach(GMIME_MULTIPART(body), decode_leaf, &total);
            else if (body)
                decode_leaf(NULL, body, &total);
            g_object_unref(message);
        }
    clock_gettime(CLOCK_MONOTONIC, &end);
    /* The nanosecond difference may be negative and still adds up: from 10 s 900000000 ns to 12 s
       100000000 ns is 2 - 0.8 = 1.2 seconds. The second number is the decoded bytes summed over
       the rounds, which shows that two runs did the same work. */
    printf("%.6f %llu\n", (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9,
           (unsigned long long)total);
    return 0;
}
