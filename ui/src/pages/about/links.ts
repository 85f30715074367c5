// Where users find the product and its support.
export const WEBSITE_URL = 'https://ostrel.app'
export const SUPPORT_EMAIL = 'support@ostrel.app'
