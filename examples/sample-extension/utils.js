export function formatUptime(value) {
    return `up ${value}`;
}
