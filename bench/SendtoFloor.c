/* The least a sender can do, as the floor PelorinSend's start is measured against: a static C
 * program that joins its arguments with blanks and sends them with one sendto to 127.0.0.1:5014,
 * with no check of what became of the datagram. */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

int main(int argc, char** argv)
{
    char text[8192];
    size_t length = 0;
    for (int i = 1; i < argc; ++i) {
        const size_t part = strlen(argv[i]);
        if (length + part + 1 >= sizeof text)
            break;
        if (length > 0)
            text[length++] = ' ';
        memcpy(text + length, argv[i], part);
        length += part;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(5014);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, text, length, 0, (const struct sockaddr*)&address, sizeof address);
    return 0;
}
